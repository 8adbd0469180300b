#include "server/listen_address.hpp"

#include "core/tcp_listen.hpp"
#include "core/host_port.hpp"

namespace tervol::server {

core::Result<std::pair<std::string, std::string>> split_listen(const std::string& listen) {
  // The port follows the server's number rule (a leading "+" is taken), and a plain IPv6 host
  // splits at its last colon.
  const auto address =
      core::parse_host_port(listen, core::HostPortRules{.plus_sign = true, .colon_in_host = true});
  switch (address.fault) {
    case core::HostPortFault::none:
      return std::pair{address.host, std::to_string(address.port)};
    case core::HostPortFault::bad_port:
      return core::Error("puerto de escucha inválido «" + address.port_text + "»");
    case core::HostPortFault::bad_host:
    case core::HostPortFault::no_port:
      break;
  }
  return core::Error("dirección de escucha inválida «" + listen + "»");
}

awaitable<core::Result<asio::ip::tcp::acceptor>> bind_listen_address(const std::string& listen) {
  auto parts = split_listen(listen);
  if (!parts) co_return parts.error();
  co_return co_await core::listen_tcp(std::move(parts->first), std::move(parts->second));
}

}  // namespace tervol::server
