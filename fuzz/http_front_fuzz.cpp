// The signalling port's HTTP front: a request as the front's parser reads it (same limits), then
// the routing decision and what it computes from the headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "server/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  using namespace tervol::server;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!parser.is_header_done()) return 0;
  const auto& req = parser.get();
  Headers headers;
  for (const auto& field : req) headers.push_back({std::string(field.name_string()), std::string(field.value())});

  const auto decision = route_request(req.method_string(), req.target(), headers);
  if (decision.route == Route::download && decision.file_name.empty()) std::abort();
  if (decision.route == Route::upgrade) {
    for (auto key : header_values(headers, "Sec-WebSocket-Key")) (void)websocket_accept(key);
  }
  (void)valid_download_name(request_path(req.target()));
  (void)header_has_token(headers, "Connection", "upgrade");
  return 0;
}
