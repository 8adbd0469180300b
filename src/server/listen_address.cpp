#include "server/listen_address.hpp"

#include "server/turn_config.hpp"

namespace tervol::server {

core::Result<std::pair<std::string, std::string>> split_listen(const std::string& listen) {
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return core::Error("dirección de escucha inválida «" + listen + "»");
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parse_port_number(std::string_view(listen).substr(colon + 1));
  if (!port) return core::Error("puerto de escucha inválido «" + listen.substr(colon + 1) + "»");
  return std::pair{host, std::to_string(*port)};
}

}  // namespace tervol::server
