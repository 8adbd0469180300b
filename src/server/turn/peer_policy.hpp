#pragma once
// Which peers an allocation may open permissions and channels to. The relay sits on the server's
// network, so a peer on loopback, the unspecified address, link-local or multicast would reach
// the server itself or its neighbours rather than another computer: refused (403), except when
// the public address is loopback itself (a deployment on one machine, as the tests run it).

#include <boost/asio/ip/address.hpp>

namespace tervol::server::turn {

enum class PeerVerdict { allowed, forbidden, wrong_family };

// `relay_ip` is the allocation's relayed (public) address: its family is the relay socket's.
// IPv4-mapped IPv6 peers are IPv4 addresses in disguise, so they count as the wrong family.
[[nodiscard]] PeerVerdict check_peer(const boost::asio::ip::address& peer, const boost::asio::ip::address& relay_ip);

// An address as the client sees itself: IPv4-mapped IPv6 becomes IPv4.
[[nodiscard]] boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

}  // namespace tervol::server::turn
