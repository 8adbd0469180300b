#include "server/turn/public_relay_generator.hpp"

#include "core/crypto.hpp"

namespace tervol::server::turn {

namespace ip = asio::ip;

bool PortBook::claim(std::uint16_t port) {
  const std::uint64_t bit = std::uint64_t{1} << (port % 64);
  return (words_[port / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

void PortBook::release(std::uint16_t port) {
  words_[port / 64].fetch_and(~(std::uint64_t{1} << (port % 64)), std::memory_order_relaxed);
}

bool PortBook::held(std::uint16_t port) const {
  return (words_[port / 64].load(std::memory_order_relaxed) >> (port % 64) & 1u) != 0;
}

PublicRelayGenerator::PublicRelayGenerator(const IntegratedTurn& integrated)
    : PublicRelayGenerator(integrated.min_port, integrated.max_port, "0.0.0.0", integrated.public_address) {}

PublicRelayGenerator::PublicRelayGenerator(std::uint16_t min_port, std::uint16_t max_port, std::string bind_address,
                                           std::shared_ptr<SharedPublicAddress> public_address)
    : min_port_(min_port), max_port_(max_port), bind_address_(std::move(bind_address)),
      public_(std::move(public_address)) {}

core::Status PublicRelayGenerator::validate_relay_generator() const {
  if (min_port_ == 0) return core::Error("el puerto mínimo de relé no puede ser 0");
  if (max_port_ == 0) return core::Error("el puerto máximo de relé no puede ser 0");
  if (max_port_ < min_port_) return core::Error("el puerto máximo de relé es menor que el mínimo");
  if (bind_address_.empty()) return core::Error("falta la dirección de enlace de los relés");
  return {};
}

core::Result<RelayConn> PublicRelayGenerator::allocate_relay_conn(const asio::any_io_executor& executor,
                                                                  const ip::address& public_ip, bool even_port) const {
  // Relay sockets take the public address's family: an IPv6 public address gets IPv6-only
  // sockets, so no IPv4 peer can be reached through an IPv4-mapped address.
  const bool v4 = public_ip.is_v4();
  boost::system::error_code ec;
  const ip::address bind_ip = v4 ? ip::make_address(bind_address_, ec) : ip::address(ip::address_v6::any());
  if (ec) return core::Error("dirección de enlace de relé inválida «" + bind_address_ + "»", ec);

  // The candidates: every port of the range, or every even one, as steps from the lowest.
  const std::uint32_t lowest = even_port ? min_port_ + (min_port_ & 1u) : min_port_;
  const std::uint32_t step = even_port ? 2 : 1;
  const std::uint32_t span = lowest > max_port_ ? 0 : (max_port_ - lowest) / step + 1;
  const auto first = span == 0 ? 0 : static_cast<std::uint32_t>(core::random_below(span));
  boost::system::error_code last = asio::error::address_in_use;
  // When the server holds the public address itself, relay sockets are bound to it: sent from a
  // wildcard socket, a datagram would leave from whatever address the route picks, and the peer
  // would see it come from somewhere other than the relayed address. Behind a NAT the public
  // address is not ours, and the wildcard is used.
  bool bind_public = true;
  int attempts = 0;
  for (std::uint32_t i = 0; i < span && attempts < port_attempts; ++i) {
    const auto port = static_cast<std::uint16_t>(lowest + (first + i) % span * step);
    if (!ports_->claim(port)) continue;  // another allocation's
    ++attempts;
    ip::udp::socket socket(executor);
    socket.open(v4 ? ip::udp::v4() : ip::udp::v6(), ec);
    if (!ec && !v4) socket.set_option(ip::v6_only(true), ec);
    if (!ec && bind_public) {
      socket.bind(ip::udp::endpoint(public_ip, port), ec);
      if (ec == boost::system::errc::address_not_available) {
        bind_public = false;  // the socket is still unbound: the wildcard is tried on it below
        ec.clear();
      }
    }
    if (!ec && !bind_public) socket.bind(ip::udp::endpoint(bind_ip, port), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) return RelayConn{std::move(socket), ip::udp::endpoint(public_ip, port)};
    ports_->release(port);
    last = ec;
  }
  return core::Error("no hay puerto de relé libre", last);
}

}  // namespace tervol::server::turn
