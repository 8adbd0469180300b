#include "server/turn/peer_policy.hpp"

#include <algorithm>

namespace tervol::server::turn {

namespace {

namespace ip = boost::asio::ip;

bool in_v4(std::uint32_t v, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (v & mask) == network;
}

PeerRange classify_v4(const ip::address_v4& a) {
  const std::uint32_t v = a.to_uint();
  if (in_v4(v, 0x00000000u, 8) || v == 0xFFFFFFFFu) return PeerRange::never;
  if (in_v4(v, 0x7F000000u, 8) || in_v4(v, 0xA9FE0000u, 16) || in_v4(v, 0xE0000000u, 4)) return PeerRange::local_only;
  if (in_v4(v, 0x0A000000u, 8) || in_v4(v, 0xAC100000u, 12) || in_v4(v, 0xC0A80000u, 16) ||
      in_v4(v, 0x64400000u, 10)) {
    return PeerRange::private_net;
  }
  return PeerRange::global;
}

// The IPv4 address a NAT64 gateway would reach for an address of the well-known prefix
// 64:ff9b::/96.
bool nat64(const ip::address_v6& a) {
  static constexpr std::uint8_t prefix[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto bytes = a.to_bytes();
  return std::equal(std::begin(prefix), std::end(prefix), bytes.begin());
}

ip::address_v4 last_32_bits(const ip::address_v6& a) {
  const auto bytes = a.to_bytes();
  return ip::address_v4(ip::address_v4::bytes_type{bytes[12], bytes[13], bytes[14], bytes[15]});
}

PeerRange classify_v6(const ip::address_v6& a) {
  if (a.is_v4_mapped() || nat64(a)) return classify_v4(last_32_bits(a));
  if (a.is_loopback() || a.is_unspecified() || a.is_multicast() || a.is_link_local()) return PeerRange::local_only;
  const auto first = a.to_bytes()[0];
  const auto second = a.to_bytes()[1];
  // Unique local fc00::/7, and the deprecated site-local fec0::/10 that means the same.
  if ((first & 0xFE) == 0xFC || (first == 0xFE && (second & 0xC0) == 0xC0)) return PeerRange::private_net;
  return PeerRange::global;
}

bool range_allows(PeerRange range, const ip::address& relay_ip, const PeerPolicy& policy) {
  switch (range) {
    case PeerRange::global: return true;
    case PeerRange::local_only: return relay_ip.is_loopback();
    case PeerRange::private_net: return policy.allow_private;
    case PeerRange::never: return false;
  }
  return false;
}

bool is_listener(const ip::udp::endpoint& peer, const ip::address& relay_ip, const PeerPolicy& policy) {
  if (policy.listen_port == 0 || peer.port() != policy.listen_port) return false;
  const ip::address address = unmapped(peer.address());
  if (address == relay_ip || (policy.listen_wildcard && address.is_loopback())) return true;
  return std::find(policy.listen_addresses.begin(), policy.listen_addresses.end(), address) !=
         policy.listen_addresses.end();
}

}  // namespace

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

PeerRange classify_peer(const ip::address& address) {
  return address.is_v4() ? classify_v4(address.to_v4()) : classify_v6(address.to_v6());
}

PeerVerdict check_peer(const ip::address& peer, const ip::address& relay_ip, const PeerPolicy& policy) {
  if (peer.is_v4() != relay_ip.is_v4()) return PeerVerdict::wrong_family;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) return PeerVerdict::wrong_family;
  if (peer == relay_ip) return PeerVerdict::allowed;
  return range_allows(classify_peer(peer), relay_ip, policy) ? PeerVerdict::allowed : PeerVerdict::forbidden;
}

PeerVerdict check_peer(const ip::udp::endpoint& peer, const ip::address& relay_ip, const PeerPolicy& policy) {
  const ip::address address = peer.address();
  const PeerVerdict verdict = check_peer(address, relay_ip, policy);
  if (verdict != PeerVerdict::allowed) return verdict;
  if (is_listener(peer, relay_ip, policy)) return PeerVerdict::forbidden;
  // An address reachable only because it is our own relayed address: its relay ports only.
  if (address == relay_ip && !range_allows(classify_peer(address), relay_ip, policy) &&
      (peer.port() < policy.relay_min_port || peer.port() > policy.relay_max_port)) {
    return PeerVerdict::forbidden;
  }
  return PeerVerdict::allowed;
}

}  // namespace tervol::server::turn
