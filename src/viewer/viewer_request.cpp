#include "viewer/viewer_request.hpp"

#include <array>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/parse.hpp"
#include "core/percent.hpp"
#include "core/utf8.hpp"

namespace tervol::viewer {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The first N words of valid UTF-8 text, separated by white space.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> first_words(std::string_view text) {
  std::array<std::optional<std::string_view>, N> words;
  std::size_t pos = 0;
  for (auto& word : words) {
    while (pos < text.size()) {
      std::size_t next = pos;
      if (!core::is_white_space(core::next_code_point(text, next))) break;
      pos = next;
    }
    const std::size_t start = pos;
    while (pos < text.size()) {
      std::size_t next = pos;
      if (core::is_white_space(core::next_code_point(text, next))) break;
      pos = next;
    }
    if (pos == start) break;
    word = text.substr(start, pos - start);
  }
  return words;
}

// ASCII lower-casing. For the texts matched here (header names, "localhost", the content types)
// full Unicode lower-casing gives the same answers: no non-ASCII character lower-cases to a
// plain run of their letters.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Calls `f` with each "&"-separated piece of `query` until it returns true.
template <class F>
void for_each_piece(std::string_view query, F f) {
  for (;;) {
    const auto amp = query.find('&');
    if (f(query.substr(0, amp))) return;
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  const auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

ViewerRequest parse_viewer_request(std::string_view buffer, std::size_t head_end) {
  ViewerRequest request;
  request.head = core::decode_utf8_lossy(buffer.substr(0, head_end));
  request.body_start = std::string(buffer.substr(head_end));
  const std::string_view head = request.head;

  bool have_length = false;
  bool have_host = false;
  std::string_view rest = head;
  while (!rest.empty() && !(have_length && have_host)) {
    const auto lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    const std::string lower = ascii_lower(line);
    if (!have_length && starts_with(lower, "content-length:")) {
      have_length = true;
      const auto value = core::trim_white(line.substr(15));
      request.content_length = core::parse_unsigned(value, UINT64_MAX).value_or(0);
    } else if (!have_host && starts_with(lower, "host:")) {
      have_host = true;
      request.host = std::string(core::trim_white(std::string_view(lower).substr(5)));
    }
  }

  const auto words = first_words<2>(head);
  request.method = std::string(words[0].value_or(""));
  const std::string_view target = words[1].value_or("/");
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  return request;
}

bool loopback_host(std::string_view host) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!starts_with(host, name)) continue;
    const auto rest = host.substr(name.size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest.front() != ':') return false;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  return false;
}

bool query_has_token(std::string_view query, std::string_view token) {
  const std::string wanted = "t=" + std::string(token);
  bool found = false;
  // Every piece is compared, so the time taken does not depend on where the token sits.
  for_each_piece(query, [&](std::string_view piece) {
    found |= core::constant_time_equal(piece, wanted);
    return false;
  });
  return found;
}

bool request_allowed(const ViewerRequest& request, std::string_view token) {
  const bool host_ok = loopback_host(request.host);
  const bool token_ok = query_has_token(request.query, token);
  return host_ok && token_ok;
}

ViewerRoute route_viewer_request(std::string_view method, std::string_view path) {
  if (method == "GET") {
    if (path == "/") return ViewerRoute::page;
    if (path == "/stream") return ViewerRoute::stream;
    if (path == "/snapshot.jpg") return ViewerRoute::snapshot;
  } else if (method == "POST") {
    if (path == "/input") return ViewerRoute::input;
    if (path == "/upload") return ViewerRoute::upload;
    if (path == "/next") return ViewerRoute::next;
  }
  return ViewerRoute::not_found;
}

bool head_has_content_type(std::string_view head, std::string_view type) {
  return ascii_lower(head).find("content-type: " + std::string(type)) != std::string::npos;
}

bool input_body_acceptable(std::string_view head, std::string_view decoded_body) {
  if (!head_has_content_type(head, "application/json")) return false;
  // The JSON reader skips a leading byte-order mark, which is not white space.
  if (starts_with(decoded_body, utf8_bom)) return false;
  const auto value = core::parse_json(decoded_body);
  return value && value->is_array() && value->size() <= viewer_input_events;
}

std::optional<std::string_view> query_param(std::string_view query, std::string_view key) {
  std::optional<std::string_view> found;
  for_each_piece(query, [&](std::string_view piece) {
    if (piece.size() <= key.size() || piece[key.size()] != '=' || !starts_with(piece, key)) return false;
    found = piece.substr(key.size() + 1);
    return true;
  });
  return found;
}

std::string percent_decode(std::string_view text) {
  // Kept as written, a bad "%" cannot fail the unescaping.
  return core::decode_utf8_lossy(*core::percent_unescape(text, core::BadEscape::keep));
}

std::string status_response(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string page_response(std::string_view page) {
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

std::string stream_head() {
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n";
  out += stream_boundary().substr(2);  // the first boundary has no preceding line end
  return out;
}

std::string stream_part_head(std::size_t length) {
  return "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string_view stream_boundary() { return "\r\n--frame\r\n"; }

std::string snapshot_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

}  // namespace tervol::viewer
