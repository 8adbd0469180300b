#include "session/signalled_ice_servers.hpp"

namespace tervol::session {

std::optional<IceServer> parse_ice_server(const core::Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto urls = element.find("urls");
  auto username = element.find("username");
  auto credential = element.find("credential");
  if (urls == element.end() || !urls->is_array()) return std::nullopt;
  if (username == element.end() || !username->is_string()) return std::nullopt;
  if (credential == element.end() || !credential->is_string()) return std::nullopt;

  IceServer server;
  for (const auto& url : *urls) {
    if (url.is_string()) server.urls.push_back(url.get<std::string>());
  }
  server.username = username->get<std::string>();
  server.credential = credential->get<std::string>();
  return server;
}

std::vector<IceServer> parse_ice_servers(const core::Json& ice) {
  std::vector<IceServer> servers;
  if (!ice.is_array()) return servers;
  for (const auto& element : ice) {
    if (auto server = parse_ice_server(element)) servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace tervol::session
