#include "core/console.hpp"

#include "core/utf8.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace tervol::core {

namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

void write_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(console_mutex());
  const char* p = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // closed descriptor, broken pipe, full disk: the line is dropped
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void append_hex_byte(std::string& out, unsigned char b) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0xF]);
}

}  // namespace

void print_out(std::string_view line) { write_line(STDOUT_FILENO, line); }

void print_err(std::string_view line) { write_line(STDERR_FILENO, line); }

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            append_hex_byte(out, b);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      append_hex_byte(out, b);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u{";
      out.push_back(digits[cp >> 4]);
      out.push_back(digits[cp & 0xF]);
      out += "}";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace tervol::core
