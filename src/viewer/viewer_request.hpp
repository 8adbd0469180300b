#pragma once
// The local viewer's HTTP rules as plain values: reading a request head, the token and Host
// checks, routing, the input body check and the texts of the answers. No sockets here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/tcp_listen.hpp"

namespace tervol::viewer {

inline constexpr std::size_t viewer_read_size = 4096;        // per read while reading a head or an input body
inline constexpr std::size_t viewer_head_limit = core::http_head_limit;  // buffered bytes without a blank line
inline constexpr std::uint64_t viewer_input_limit = 65536;   // POST "/input" body
inline constexpr std::size_t viewer_input_events = 500;      // elements of one input array
inline constexpr std::size_t viewer_upload_piece = 65536;    // upload bytes per read and write

// One request as the viewer sees it. `head` runs up to and including the blank line, decoded
// as UTF-8 with invalid sequences replaced; `body_start` holds the bytes that came after it.
struct ViewerRequest {
  std::string head;
  std::string method;
  std::string path;
  std::string query;
  std::uint64_t content_length = 0;
  std::string host;  // lower-cased, trimmed; empty without a Host line
  std::string body_start;
};

enum class ViewerRoute { page, stream, snapshot, input, upload, next, not_found };

// Offset just past the first "\r\n\r\n" of `buffer`, or nothing.
[[nodiscard]] std::optional<std::size_t> find_head_end(std::string_view buffer);

// Parses the head `buffer[0, head_end)`; the rest of `buffer` is the start of the body.
[[nodiscard]] ViewerRequest parse_viewer_request(std::string_view buffer, std::size_t head_end);

// "127.0.0.1", "localhost" or "[::1]", optionally followed by ":" and one or more digits.
[[nodiscard]] bool loopback_host(std::string_view host);

// Some "&"-separated piece of `query` is exactly "t=" followed by `token` (no decoding, case
// counts). Compared in constant time, so the answer time does not leak how much of a guess matched.
[[nodiscard]] bool query_has_token(std::string_view query, std::string_view token);

// Both checks that come before routing.
[[nodiscard]] bool request_allowed(const ViewerRequest& request, std::string_view token);

// Method and path compared exactly.
[[nodiscard]] ViewerRoute route_viewer_request(std::string_view method, std::string_view path);

// The head, lower-cased, contains "content-type: " followed by `type`.
[[nodiscard]] bool head_has_content_type(std::string_view head, std::string_view type);

// The decoded input body is acceptable: a JSON content type in the head, exactly one JSON value
// that is an array of at most 500 elements.
[[nodiscard]] bool input_body_acceptable(std::string_view head, std::string_view decoded_body);

// The rest of the first "&"-separated piece that begins with `key` and "=", as written (not
// decoded), or nothing.
[[nodiscard]] std::optional<std::string_view> query_param(std::string_view query, std::string_view key);

// "%" and two hexadecimal digits become that byte; everything else ("+" included) stays; the
// result is decoded as lossy UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

// "HTTP/1.1 {status}" with an empty body and Connection: close.
[[nodiscard]] std::string status_response(std::string_view status);
// The page answer, head and body in one text.
[[nodiscard]] std::string page_response(std::string_view page);
// The stream's head, followed at once by the first boundary.
[[nodiscard]] std::string stream_head();
// The headers of a part that carries a JPEG of `length` bytes.
[[nodiscard]] std::string stream_part_head(std::size_t length);
// What follows every frame of the stream at once: the end of the part and the next boundary.
// The next part's headers follow when its frame is there, since they carry its length. The
// viewer page reads the stream itself and shows a frame once its Content-Length bytes are in; an
// <img> fed straight from the stream would show each frame only when the next one begins.
[[nodiscard]] std::string_view stream_boundary();
// The snapshot's head for a JPEG of `length` bytes.
[[nodiscard]] std::string snapshot_head(std::size_t length);

}  // namespace tervol::viewer
