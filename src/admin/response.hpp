#pragma once
// What an admin handler answers, as a plain value; the HTTP connection writes it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_request.hpp"

namespace tervol::admin {

struct Response {
  unsigned status = 200;
  std::vector<server::HeaderField> headers;
  std::string body;

  // The first value of a header (ASCII case ignored), or nothing.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// A page: 200 with Content-Type "text/html; charset=utf-8".
[[nodiscard]] Response page_response(std::string html);

// 303 See Other to `location`, empty body.
[[nodiscard]] Response see_other(std::string location);

// 303 to "{path}?{key}={percent-encoded message}"; `key` is "ok" or "err".
[[nodiscard]] Response redirect_with_message(std::string_view path, std::string_view key, std::string_view message);

// A plain-text answer, as the router's rejections are.
[[nodiscard]] Response plain_response(unsigned status, std::string body);

// Adds what every answer of the panel carries: no copy kept by the browser or a proxy (pages
// show accounts and hosts), no drawing inside another site's frame (a framed form can be
// clicked blind), and no content sniffing.
[[nodiscard]] Response with_panel_headers(Response response);

}  // namespace tervol::admin
