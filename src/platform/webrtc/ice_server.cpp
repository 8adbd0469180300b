#include "platform/webrtc/ice_server.hpp"

#include "core/host_port.hpp"
#include "core/percent.hpp"

namespace tervol::platform::webrtc {
namespace {

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "stuns" || scheme == "turns") ? 5349 : 3478;
}

std::string host_part(const IceUrl& url) {
  if (url.host.find(':') != std::string::npos) return "[" + url.host + "]";
  return url.host;
}

}  // namespace

std::optional<IceUrl> parse_ice_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  IceUrl out;
  out.scheme = std::string(url.substr(0, colon));
  if (out.scheme != "stun" && out.scheme != "stuns" && out.scheme != "turn" &&
      out.scheme != "turns") {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // RFC 7064: no authority form and no user information.
  if (rest.starts_with("//") || rest.find('@') != std::string_view::npos) return std::nullopt;

  const core::HostPortRules rules{
      .port_required = false, .default_port = default_port(out.scheme), .zero_port = false};
  auto address = core::parse_host_port(rest, rules);
  if (!address.ok()) return std::nullopt;
  if (address.host.empty() || address.host.find_first_of(" /[]") != std::string::npos) return std::nullopt;
  out.host = std::move(address.host);
  out.port = address.port;
  return out;
}

std::string stack_stun_uri(const IceUrl& url) {
  return "stun://" + host_part(url) + ":" + std::to_string(url.port);
}

std::string stack_turn_uri(const IceUrl& url, std::string_view username,
                           std::string_view credential) {
  std::string out = url.scheme + "://" + core::percent_escape(username) + ":" +
                    core::percent_escape(credential) + "@" + host_part(url) + ":" +
                    std::to_string(url.port);
  if (!url.query.empty()) out += "?" + url.query;
  return out;
}

}  // namespace tervol::platform::webrtc
