#include "admin/origin_check.hpp"

#include <optional>

#include "core/host_port.hpp"

namespace tervol::admin {

namespace {

struct Origin {
  std::string_view scheme;
  core::HostPort authority;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (server::iequals_ascii(scheme, "http")) return 80;
  if (server::iequals_ascii(scheme, "https")) return 443;
  return std::nullopt;
}

std::optional<core::HostPort> read_authority(std::string_view text, std::string_view scheme) {
  const auto port = default_port(scheme);
  if (!port || text.empty() || text.find('@') != std::string_view::npos) return std::nullopt;
  auto authority = core::parse_host_port(
      text, core::HostPortRules{.port_required = false, .default_port = *port, .empty_port_is_default = true});
  if (!authority.ok() || authority.host.empty()) return std::nullopt;
  return authority;
}

// "scheme://authority" followed by nothing (an Origin) or by a path, query or fragment (a
// Referer).
std::optional<Origin> read_source(std::string_view text, bool path_allowed) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const auto scheme = text.substr(0, separator);
  auto rest = text.substr(separator + 3);
  const auto end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) {
    if (!path_allowed) return std::nullopt;
    rest = rest.substr(0, end);
  }
  auto authority = read_authority(rest, scheme);
  if (!authority) return std::nullopt;
  return Origin{scheme, std::move(*authority)};
}

bool same_origin(const Origin& a, const Origin& b) {
  return server::iequals_ascii(a.scheme, b.scheme) && server::iequals_ascii(a.authority.host, b.authority.host) &&
         a.authority.bracketed == b.authority.bracketed && a.authority.port == b.authority.port;
}

}  // namespace

bool from_own_origin(const server::Headers& headers, std::string_view scheme) {
  auto origins = server::header_values(headers, "Origin");
  const bool by_origin = !origins.empty();
  if (!by_origin) origins = server::header_values(headers, "Referer");
  if (origins.empty()) return true;
  const auto source = read_source(server::trim_http_space(origins.front()), !by_origin);
  if (!source) return false;
  const auto hosts = server::header_values(headers, "Host");
  if (hosts.empty()) return false;
  const auto own = read_authority(server::trim_http_space(hosts.front()), scheme);
  return own && same_origin(*source, Origin{scheme, *own});
}

}  // namespace tervol::admin
