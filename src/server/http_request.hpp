#pragma once
// Requests of the signalling port's HTTP front as plain values, and its routing decision.
// No sockets here: the front converts each request into these values and acts on the route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervol::server {

struct HeaderField {
  std::string name;
  std::string value;
};
// Request headers in arrival order; a name may repeat.
using Headers = std::vector<HeaderField>;

// Equal but for the case of ASCII letters.
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

// Blanks and tabs trimmed from both ends.
[[nodiscard]] std::string_view trim_http_space(std::string_view s);

// Every value of header `name` (ASCII case ignored), in order.
[[nodiscard]] std::vector<std::string_view> header_values(const Headers& headers, std::string_view name);

// True when some value of `name` holds `token` among its comma-separated items (ASCII case
// ignored, white space around items trimmed). Values with bytes outside printable ASCII and tab
// are skipped.
[[nodiscard]] bool header_has_token(const Headers& headers, std::string_view name, std::string_view token);

// Printable ASCII (0x20..0x7E) and tab only.
[[nodiscard]] bool is_visible_header_text(std::string_view value);

enum class Route {
  upgrade_without_key,  // 400 "Falta Sec-WebSocket-Key"
  upgrade_not_get,      // 405, empty
  upgrade,              // 101, the connection becomes a signalling WebSocket
  method_not_allowed,   // 405 with Allow "GET, HEAD"
  downloads_page,       // 200, the page
  to_downloads_page,    // 303 to "/"
  websocket_hint,       // 426 with the hint
  download,             // 200 or 404, the file after "/descargas/"
  not_found,            // 404 page
};

struct RouteDecision {
  Route route;
  std::string file_name;  // for `download`: what follows "/descargas/"
};

// The path part of a request target: before the first "?", not decoded. For the absolute form
// (scheme://authority/path) the path after the authority, "/" when it has none.
[[nodiscard]] std::string_view request_path(std::string_view target);

[[nodiscard]] RouteDecision route_request(std::string_view method, std::string_view target, const Headers& headers);

// 1 to 199 bytes of ASCII letters, digits, ".", "_" and "-", not beginning with ".".
[[nodiscard]] bool valid_download_name(std::string_view name);

// Sec-WebSocket-Accept for a key exactly as sent: Base64(SHA-1(key + the RFC 6455 GUID)).
[[nodiscard]] std::string websocket_accept(std::string_view key);

}  // namespace tervol::server
