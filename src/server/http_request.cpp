#include "server/http_request.hpp"

#include <openssl/sha.h>

#include "core/crypto.hpp"

namespace tervol::server {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_http_space(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> header_values(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& field : headers) {
    if (iequals_ascii(field.name, name)) values.emplace_back(field.value);
  }
  return values;
}

bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool header_has_token(const Headers& headers, std::string_view name, std::string_view token) {
  for (auto value : header_values(headers, name)) {
    if (!is_visible_header_text(value)) continue;
    std::size_t start = 0;
    for (;;) {
      auto comma = value.find(',', start);
      auto item = trim_http_space(value.substr(start, comma == value.npos ? value.npos : comma - start));
      if (iequals_ascii(item, token)) return true;
      if (comma == value.npos) break;
      start = comma + 1;
    }
  }
  return false;
}

namespace {

// "scheme://": RFC 3986's scheme, then the authority marker.
std::size_t scheme_end(std::string_view target) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (target.empty() || !alpha(target.front())) return std::string_view::npos;
  std::size_t i = 1;
  while (i < target.size() && (alpha(target[i]) || digit(target[i]) || target[i] == '+' || target[i] == '-' ||
                               target[i] == '.')) {
    ++i;
  }
  return target.substr(i).starts_with("://") ? i + 3 : std::string_view::npos;
}

}  // namespace

std::string_view request_path(std::string_view target) {
  // The absolute form ("GET http://host/x", as sent to proxies) names the same path.
  if (auto authority = scheme_end(target); authority != std::string_view::npos) {
    auto path = target.find_first_of("/?#", authority);
    if (path == std::string_view::npos || target[path] != '/') return "/";
    target.remove_prefix(path);
  }
  return target.substr(0, target.find('?'));
}

RouteDecision route_request(std::string_view method, std::string_view target, const Headers& headers) {
  if (header_has_token(headers, "Upgrade", "websocket") && header_has_token(headers, "Connection", "upgrade")) {
    if (header_values(headers, "Sec-WebSocket-Key").empty()) return {Route::upgrade_without_key, {}};
    if (method != "GET") return {Route::upgrade_not_get, {}};
    return {Route::upgrade, {}};
  }
  if (method != "GET" && method != "HEAD") return {Route::method_not_allowed, {}};
  auto path = request_path(target);
  if (path == "/" || path == "/index.html") return {Route::downloads_page, {}};
  if (path == "/descargas" || path == "/descargas/") return {Route::to_downloads_page, {}};
  if (path == "/ws") return {Route::websocket_hint, {}};
  constexpr std::string_view prefix = "/descargas/";
  if (path.size() > prefix.size() && path.starts_with(prefix)) {
    return {Route::download, std::string(path.substr(prefix.size()))};
  }
  return {Route::not_found, {}};
}

bool valid_download_name(std::string_view name) {
  if (name.empty() || name.size() > 199 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string websocket_accept(std::string_view key) {
  static constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string input(key);
  input += guid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace tervol::server
