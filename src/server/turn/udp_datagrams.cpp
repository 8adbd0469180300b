#include "server/turn/udp_datagrams.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tervol::server::turn {

namespace {

namespace ip = asio::ip;

boost::system::error_code last_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return asio::error::would_block;
  return {errno, boost::system::system_category()};
}

// Room for one IPv6 packet-info message (the larger of the two).
constexpr std::size_t control_size = CMSG_SPACE(sizeof(in6_pktinfo));

}  // namespace

void report_destinations(ip::udp::socket& socket, boost::system::error_code& ec) {
  const int on = 1;
  const bool v6 = socket.local_endpoint(ec).protocol() == ip::udp::v6();
  if (ec) return;
  const int result = v6 ? ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on)
                        : ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  if (result != 0) ec = last_error();
}

std::size_t receive_datagram(ip::udp::socket& socket, std::span<std::uint8_t> buffer, ip::udp::endpoint& from,
                             ip::address& local, boost::system::error_code& ec) {
  alignas(cmsghdr) unsigned char control[control_size];
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_name = from.data();
  msg.msg_namelen = static_cast<socklen_t>(from.capacity());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) {
    ec = last_error();
    return 0;
  }
  ec.clear();
  from.resize(msg.msg_namelen);
  local = ip::address();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      local = ip::address_v4(ntohl(info.ipi_addr.s_addr));
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      ip::address_v6::bytes_type raw;
      std::memcpy(raw.data(), &info.ipi6_addr, raw.size());
      local = ip::address_v6(raw);
    }
  }
  return static_cast<std::size_t>(n);
}

void send_datagram(ip::udp::socket& socket, std::span<const std::uint8_t> data, const ip::udp::endpoint& to,
                   const ip::address& local, boost::system::error_code& ec) {
  alignas(cmsghdr) unsigned char control[control_size] = {};
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.data());
  msg.msg_namelen = static_cast<socklen_t>(to.size());
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (!local.is_unspecified()) {
    msg.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (local.is_v4()) {
      in_pktinfo info{};
      info.ipi_spec_dst.s_addr = htonl(local.to_v4().to_uint());
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
      msg.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
      in6_pktinfo info{};
      const auto raw = local.to_v6().to_bytes();
      std::memcpy(&info.ipi6_addr, raw.data(), raw.size());
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof info);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
      msg.msg_controllen = CMSG_SPACE(sizeof info);
    }
  }
  if (::sendmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    ec = last_error();
  } else {
    ec.clear();
  }
}

}  // namespace tervol::server::turn
