#include "platform/webrtc/ice_server.hpp"

#include <charconv>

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

  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty() || host.find_first_of(" /[]") != std::string_view::npos) return std::nullopt;
  if (!rest.starts_with("[") && host.find(':') != std::string_view::npos) return std::nullopt;
  out.host = std::string(host);

  if (port.empty()) {
    out.port = default_port(out.scheme);
  } else {
    unsigned value = 0;
    const auto* end = port.data() + port.size();
    const auto [ptr, ec] = std::from_chars(port.data(), end, value);
    if (ec != std::errc{} || ptr != end || value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

std::string percent_escape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string stack_stun_uri(const IceUrl& url) {
  return "stun://" + host_part(url) + ":" + std::to_string(url.port);
}

std::string stack_turn_uri(const IceUrl& url, std::string_view username,
                           std::string_view credential) {
  std::string out = url.scheme + "://" + percent_escape(username) + ":" +
                    percent_escape(credential) + "@" + host_part(url) + ":" +
                    std::to_string(url.port);
  if (!url.query.empty()) out += "?" + url.query;
  return out;
}

}  // namespace tervol::platform::webrtc
