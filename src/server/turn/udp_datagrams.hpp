#pragma once
// Datagram reads and writes of a listen socket bound to a wildcard address: each answer must
// leave from the address the client wrote to, or a server with several addresses (a floating
// public IP, a second interface) would answer from another one and the client would drop it.
// The kernel reports each datagram's destination (IP_PKTINFO / IPV6_PKTINFO), and the answer
// names it as its source. Plain reads and writes otherwise.

#include <cstdint>
#include <span>

#include <boost/asio/ip/udp.hpp>

#include "core/asio.hpp"

namespace tervol::server::turn {

// Asks the kernel for each datagram's destination address (for wildcard sockets).
void report_destinations(asio::ip::udp::socket& socket, boost::system::error_code& ec);

// One non-blocking read: the size, the sender and, when reported, the address it was sent to
// (else the unspecified address). would_block when nothing is waiting.
std::size_t receive_datagram(asio::ip::udp::socket& socket, std::span<std::uint8_t> buffer,
                             asio::ip::udp::endpoint& from, asio::ip::address& local, boost::system::error_code& ec);

// One non-blocking write, from `local` unless it is unspecified.
void send_datagram(asio::ip::udp::socket& socket, std::span<const std::uint8_t> data,
                   const asio::ip::udp::endpoint& to, const asio::ip::address& local, boost::system::error_code& ec);

}  // namespace tervol::server::turn
