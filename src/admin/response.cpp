#include "admin/response.hpp"

#include "admin/web_text.hpp"

namespace tervol::admin {

std::optional<std::string_view> Response::header(std::string_view name) const {
  auto values = server::header_values(headers, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

Response page_response(std::string html) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(html)};
}

Response see_other(std::string location) { return {303, {{"Location", std::move(location)}}, {}}; }

Response redirect_with_message(std::string_view path, std::string_view key, std::string_view message) {
  return see_other(std::string(path) + "?" + std::string(key) + "=" + percent_encode(message));
}

Response plain_response(unsigned status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Response with_panel_headers(Response response) {
  response.headers.push_back({"Cache-Control", "no-store"});
  response.headers.push_back({"X-Frame-Options", "DENY"});
  response.headers.push_back({"Content-Security-Policy", "frame-ancestors 'none'"});
  response.headers.push_back({"X-Content-Type-Options", "nosniff"});
  return response;
}

}  // namespace tervol::admin
