#include <gtest/gtest.h>

#include "server/turn/peer_policy.hpp"

namespace tervol::server::turn {
namespace {

namespace ip = boost::asio::ip;

TEST(TurnPeerPolicy, RangeTable) {
  struct Row {
    const char* address;
    PeerRange range;
  };
  const Row rows[] = {
      {"198.51.100.7", PeerRange::global},       {"192.0.2.50", PeerRange::global},
      {"8.8.8.8", PeerRange::global},            {"9.255.255.255", PeerRange::global},
      {"11.0.0.0", PeerRange::global},           {"10.0.0.0", PeerRange::private_net},
      {"10.255.255.255", PeerRange::private_net}, {"172.15.255.255", PeerRange::global},
      {"172.16.0.0", PeerRange::private_net},    {"172.31.255.255", PeerRange::private_net},
      {"172.32.0.0", PeerRange::global},         {"192.167.255.255", PeerRange::global},
      {"192.168.0.1", PeerRange::private_net},   {"192.168.255.255", PeerRange::private_net},
      {"192.169.0.0", PeerRange::global},        {"100.63.255.255", PeerRange::global},
      {"100.64.0.0", PeerRange::private_net},    {"100.127.255.255", PeerRange::private_net},
      {"100.128.0.0", PeerRange::global},        {"0.0.0.0", PeerRange::never},
      {"0.1.2.3", PeerRange::never},             {"1.0.0.0", PeerRange::global},
      {"255.255.255.255", PeerRange::never},     {"255.255.255.254", PeerRange::global},
      {"127.0.0.1", PeerRange::local_only},      {"127.8.9.10", PeerRange::local_only},
      {"169.254.10.20", PeerRange::local_only},  {"224.0.0.251", PeerRange::local_only},
      {"239.255.255.250", PeerRange::local_only},
      // IPv6, and IPv4 written as IPv6 (mapped, NAT64) judged as that IPv4 address.
      {"2001:db8::7", PeerRange::global},        {"::1", PeerRange::local_only},
      {"::", PeerRange::local_only},             {"fe80::1", PeerRange::local_only},
      {"ff02::1", PeerRange::local_only},        {"fc00::1", PeerRange::private_net},
      {"fd12:3456::1", PeerRange::private_net},  {"fbff::1", PeerRange::global},
      {"fe00::1", PeerRange::global},            {"fec0::1", PeerRange::private_net},
      {"::ffff:10.1.2.3", PeerRange::private_net}, {"::ffff:172.16.0.1", PeerRange::private_net},
      {"::ffff:192.168.1.1", PeerRange::private_net}, {"::ffff:100.64.0.1", PeerRange::private_net},
      {"::ffff:0.0.0.0", PeerRange::never},      {"::ffff:255.255.255.255", PeerRange::never},
      {"::ffff:127.0.0.1", PeerRange::local_only}, {"::ffff:198.51.100.7", PeerRange::global},
      {"64:ff9b::10.1.2.3", PeerRange::private_net}, {"64:ff9b::7f00:1", PeerRange::local_only},
      {"64:ff9b::198.51.100.7", PeerRange::global},
  };
  for (const auto& row : rows) EXPECT_EQ(classify_peer(ip::make_address(row.address)), row.range) << row.address;
}

TEST(TurnPeerPolicy, AddressTable) {
  PeerPolicy deny;
  PeerPolicy allow;
  allow.allow_private = true;
  struct Row {
    const char* relay_ip;
    const char* peer;
    PeerVerdict by_default;
    PeerVerdict allowing_private;
  };
  constexpr auto ok = PeerVerdict::allowed;
  constexpr auto no = PeerVerdict::forbidden;
  constexpr auto family = PeerVerdict::wrong_family;
  const Row rows[] = {
      {"203.0.113.5", "198.51.100.7", ok, ok},
      {"203.0.113.5", "10.1.2.3", no, ok},
      {"203.0.113.5", "172.20.0.1", no, ok},
      {"203.0.113.5", "192.168.1.1", no, ok},
      {"203.0.113.5", "100.100.0.1", no, ok},
      {"203.0.113.5", "0.0.0.0", no, no},
      {"203.0.113.5", "0.9.9.9", no, no},
      {"203.0.113.5", "255.255.255.255", no, no},
      {"203.0.113.5", "127.0.0.1", no, no},
      {"203.0.113.5", "127.8.9.10", no, no},
      {"203.0.113.5", "169.254.10.20", no, no},
      {"203.0.113.5", "224.0.0.251", no, no},
      {"203.0.113.5", "239.255.255.250", no, no},
      {"203.0.113.5", "203.0.113.5", ok, ok},  // relay to relay
      {"203.0.113.5", "::1", family, family},
      {"203.0.113.5", "2001:db8::7", family, family},
      // A loopback public address: a deployment on one machine reaches its own services.
      {"127.0.0.1", "127.0.0.1", ok, ok},
      {"127.0.0.1", "169.254.10.20", ok, ok},
      {"127.0.0.1", "192.0.2.50", ok, ok},
      {"127.0.0.1", "10.1.2.3", no, ok},
      {"127.0.0.1", "0.0.0.0", no, no},
      // A private public address: our own relayed addresses stay reachable, its neighbours not.
      {"10.99.0.1", "10.99.0.1", ok, ok},
      {"10.99.0.1", "10.98.1.2", no, ok},
      {"10.99.0.1", "127.0.0.1", no, no},
      {"2001:db8::5", "2001:db8::7", ok, ok},
      {"2001:db8::5", "fd00::7", no, ok},
      {"2001:db8::5", "::1", no, no},
      {"2001:db8::5", "::", no, no},
      {"2001:db8::5", "fe80::1", no, no},
      {"2001:db8::5", "ff02::1", no, no},
      {"2001:db8::5", "64:ff9b::10.0.0.1", no, ok},
      {"2001:db8::5", "64:ff9b::198.51.100.7", ok, ok},
      {"2001:db8::5", "::ffff:198.51.100.7", family, family},
      {"2001:db8::5", "::ffff:127.0.0.1", family, family},
      {"2001:db8::5", "198.51.100.7", family, family},
      {"::1", "::1", ok, ok},
      {"fd00::1", "fd00::1", ok, ok},
      {"fd00::1", "fd00::2", no, ok},
  };
  for (const auto& row : rows) {
    const auto peer = ip::make_address(row.peer);
    const auto relay_ip = ip::make_address(row.relay_ip);
    EXPECT_EQ(check_peer(peer, relay_ip, deny), row.by_default) << row.relay_ip << " " << row.peer;
    EXPECT_EQ(check_peer(peer, relay_ip, allow), row.allowing_private) << row.relay_ip << " " << row.peer;
  }
}

TEST(TurnPeerPolicy, EndpointTable) {
  PeerPolicy specific;  // listening on 127.0.0.1:3478, relay ports 40000-40199
  specific.relay_min_port = 40000;
  specific.relay_max_port = 40199;
  specific.listen_port = 3478;
  specific.listen_addresses = {ip::make_address("127.0.0.1")};
  PeerPolicy wildcard = specific;  // listening on 0.0.0.0:3478 of a machine with 10.99.0.1
  wildcard.listen_wildcard = true;
  wildcard.listen_addresses = {ip::make_address("127.0.0.1"), ip::make_address("10.99.0.1"),
                               ip::make_address("198.51.100.1")};
  PeerPolicy wildcard_private = wildcard;
  wildcard_private.allow_private = true;
  struct Row {
    const char* name;
    const PeerPolicy& policy;
    const char* relay_ip;
    const char* peer;
    std::uint16_t port;
    PeerVerdict verdict;
  };
  constexpr auto ok = PeerVerdict::allowed;
  constexpr auto no = PeerVerdict::forbidden;
  const Row rows[] = {
      {"a public peer", specific, "203.0.113.5", "198.51.100.7", 3478, ok},
      {"the listener at the public address", specific, "203.0.113.5", "203.0.113.5", 3478, no},
      {"another relay port at the public address", specific, "203.0.113.5", "203.0.113.5", 40001, ok},
      {"another service at the public address", specific, "203.0.113.5", "203.0.113.5", 53, ok},
      {"the listener on loopback", specific, "127.0.0.1", "127.0.0.1", 3478, no},
      {"a loopback peer next to it", specific, "127.0.0.1", "127.0.0.1", 3480, ok},
      {"another loopback address, same port", specific, "127.0.0.1", "127.0.0.2", 3478, ok},
      {"a wildcard listener on any loopback address", wildcard, "127.0.0.1", "127.0.0.2", 3478, no},
      {"a wildcard listener on another interface", wildcard, "203.0.113.5", "198.51.100.1", 3478, no},
      {"that interface's other ports", wildcard, "203.0.113.5", "198.51.100.1", 3479, ok},
      {"a private relayed address: its relay ports", wildcard, "10.99.0.1", "10.99.0.1", 40199, ok},
      {"a private relayed address: other ports", wildcard, "10.99.0.1", "10.99.0.1", 53, no},
      {"a private relayed address: below the range", wildcard, "10.99.0.1", "10.99.0.1", 39999, no},
      {"a private relayed address: the listener", wildcard, "10.99.0.1", "10.99.0.1", 3478, no},
      {"private allowed: other ports too", wildcard_private, "10.99.0.1", "10.99.0.1", 53, ok},
      {"private allowed: never the listener", wildcard_private, "10.99.0.1", "10.99.0.1", 3478, no},
      {"private allowed: a neighbour's listener port", wildcard_private, "10.99.0.1", "10.98.1.2", 3478, ok},
      {"a private peer", specific, "203.0.113.5", "192.168.1.1", 5000, no},
  };
  for (const auto& row : rows) {
    const ip::udp::endpoint peer(ip::make_address(row.peer), row.port);
    EXPECT_EQ(check_peer(peer, ip::make_address(row.relay_ip), row.policy), row.verdict) << row.name;
  }
}

}  // namespace
}  // namespace tervol::server::turn
