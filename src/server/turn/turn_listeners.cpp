#include "server/turn/turn_listeners.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "server/listen_address.hpp"
#include "server/turn/udp_datagrams.hpp"

namespace tervol::server::turn {

namespace {

namespace ip = asio::ip;
using ip::udp;

// Large buffers absorb bursts while a shard is busy; the kernel caps them at its own maximum.
constexpr int listener_buffer_bytes = 4 << 20;

void set_reuse_port(udp::socket& socket, boost::system::error_code& ec) {
  const int on = 1;
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    ec.assign(errno, boost::system::system_category());
  }
}

core::Result<std::vector<udp::socket>> bind_group(const asio::any_io_executor& executor, udp::endpoint endpoint,
                                                  std::size_t count) {
  boost::system::error_code ec;
  if (endpoint.port() != 0) {
    udp::socket probe(executor);
    probe.open(endpoint.protocol(), ec);
    if (!ec) probe.bind(endpoint, ec);
    if (ec) return core::Error(ec.message(), ec);
  }
  std::vector<udp::socket> sockets;
  for (std::size_t i = 0; i < count; ++i) {
    udp::socket socket(executor);
    socket.open(endpoint.protocol(), ec);
    if (!ec) set_reuse_port(socket, ec);
    if (!ec) socket.bind(endpoint, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec && endpoint.address().is_unspecified()) report_destinations(socket, ec);
    if (ec) return core::Error(ec.message(), ec);
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(listener_buffer_bytes), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(listener_buffer_bytes), ignored);
    // With port 0 the first socket picks the port the others join.
    if (i == 0) endpoint = socket.local_endpoint(ec);
    if (ec) return core::Error(ec.message(), ec);
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

std::vector<ip::address> interface_addresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, i->ifa_addr, sizeof in);
      out.emplace_back(ip::address_v4(ntohl(in.sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, i->ifa_addr, sizeof in6);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes));  // peers name no scope either
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

PeerPolicy listener_peer_policy(const udp::endpoint& bound) {
  PeerPolicy policy;
  policy.listen_port = bound.port();
  policy.listen_wildcard = bound.address().is_unspecified();
  if (policy.listen_wildcard) {
    policy.listen_addresses = interface_addresses();
  } else {
    policy.listen_addresses.push_back(unmapped(bound.address()));
  }
  return policy;
}

core::Error udp_bind_error_context(const core::Error& cause, const std::string& listen) {
  return core::Error("no se pudo abrir el puerto UDP " + listen + " para TURN: " + cause.text(), cause);
}

awaitable<core::Result<std::vector<udp::socket>>> bind_turn_listeners(std::string listen, std::size_t count) {
  auto parts = split_listen(listen);
  if (!parts) co_return udp_bind_error_context(parts.error(), listen);
  auto executor = co_await asio::this_coro::executor;
  udp::resolver resolver(executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(parts->first, parts->second, udp::resolver::numeric_service,
                                                   asio::redirect_error(use_awaitable, ec));
  if (ec) co_return udp_bind_error_context(core::Error(ec.message(), ec), listen);
  core::Error last("la dirección no tiene ninguna IP");
  for (const auto& entry : endpoints) {
    auto group = bind_group(executor, entry.endpoint(), count);
    if (group) co_return std::move(*group);
    last = group.error();
  }
  co_return udp_bind_error_context(last, listen);
}

}  // namespace tervol::server::turn
