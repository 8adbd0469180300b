#pragma once
// Which peers an allocation may open permissions and channels to, and send to. The relay sits on
// the server's network, so whoever holds credentials must not reach what only the server can:
// - loopback, unspecified, link-local and multicast peers (the server itself and its link) are
//   refused, except when the public address is loopback itself (a deployment on one machine, as
//   the tests run it);
// - private networks (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7) are refused unless the
//   operator relays inside a private network on purpose;
// - "this network" (0/8) and the broadcast address are always refused;
// - the relay's own listener is refused (an allocation nested through it would be relayed twice
//   and escape the per-address caps);
// - our own relayed addresses stay reachable whatever their range (relay to relay: two peers that
//   both had to use the relay meet there).
// IPv4-mapped and NAT64 forms of an IPv4 address are judged as that IPv4 address.

#include <cstdint>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tervol::server::turn {

enum class PeerVerdict { allowed, forbidden, wrong_family };

// What an address reaches, as far as relaying goes.
enum class PeerRange {
  global,      // anything routable elsewhere
  local_only,  // loopback, unspecified, link-local, multicast
  private_net, // RFC 1918, shared address space (CGNAT), unique local IPv6
  never,       // "this network" (0/8) and limited broadcast
};

[[nodiscard]] PeerRange classify_peer(const boost::asio::ip::address& address);

struct PeerPolicy {
  bool allow_private = false;  // RD_TURN_ALLOW_PRIVATE
  // The relay port range: our own relayed addresses are the relayed IP with one of these ports.
  std::uint16_t relay_min_port = 1;
  std::uint16_t relay_max_port = 65535;
  // The listener's port and the addresses it answers on (with a wildcard listen address, every
  // address of the machine's interfaces; every loopback address counts as well then).
  std::uint16_t listen_port = 0;
  std::vector<boost::asio::ip::address> listen_addresses;
  bool listen_wildcard = false;
};

// For a permission (an IP address only). `relay_ip` is the allocation's relayed address: its
// family is the relay socket's, and it is one of our own relayed addresses.
// IPv4-mapped IPv6 peers are IPv4 addresses in disguise, so they count as the wrong family.
[[nodiscard]] PeerVerdict check_peer(const boost::asio::ip::address& peer, const boost::asio::ip::address& relay_ip,
                                     const PeerPolicy& policy);

// For a channel or a datagram sent out (address and port): the address as above, and neither the
// listener nor, at an address only our own relayed addresses make reachable, a port outside the
// relay range.
[[nodiscard]] PeerVerdict check_peer(const boost::asio::ip::udp::endpoint& peer,
                                     const boost::asio::ip::address& relay_ip, const PeerPolicy& policy);

// An address as the client sees itself: IPv4-mapped IPv6 becomes IPv4.
[[nodiscard]] boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

}  // namespace tervol::server::turn
