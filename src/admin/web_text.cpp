#include "admin/web_text.hpp"

#include <algorithm>
#include <cstdio>

#include "core/percent.hpp"
#include "core/utf8.hpp"

namespace tervol::admin {

namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void append_u16(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string js_string_escape(std::string_view text) {
  const std::string valid = core::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const char32_t cp = core::next_code_point(valid, i);
    if (cp < 0x80 && (ascii_alnum(static_cast<char>(cp)) || cp == ' ' || cp == '.' || cp == '_' || cp == '-')) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      append_u16(out, static_cast<unsigned>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      append_u16(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_u16(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  return core::percent_escape(text, [](unsigned char c) { return ascii_alnum(static_cast<char>(c)); });
}

std::string form_decode(std::string_view text) {
  std::string plus_as_blank(text);
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  // Kept as written, a bad "%" cannot fail the decoding.
  return core::decode_utf8_lossy(*core::percent_unescape(plus_as_blank, core::BadEscape::keep));
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      return form_decode(piece.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace tervol::admin
