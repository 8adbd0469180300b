#include "server/turn/peer_policy.hpp"

namespace tervol::server::turn {

namespace {

namespace ip = boost::asio::ip;

bool local_only(const ip::address& a) {
  if (a.is_v4()) {
    const auto v = a.to_v4().to_uint();
    return a.is_loopback() || a.is_unspecified() || a.is_multicast() || (v & 0xFFFF0000u) == 0xA9FE0000u;
  }
  const auto v6 = a.to_v6();
  return v6.is_loopback() || v6.is_unspecified() || v6.is_multicast() || v6.is_link_local();
}

}  // namespace

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

PeerVerdict check_peer(const ip::address& peer, const ip::address& relay_ip) {
  if (peer.is_v4() != relay_ip.is_v4()) return PeerVerdict::wrong_family;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) return PeerVerdict::wrong_family;
  if (local_only(peer) && !relay_ip.is_loopback()) return PeerVerdict::forbidden;
  return PeerVerdict::allowed;
}

}  // namespace tervol::server::turn
