#include "core/env.hpp"

#include "core/utf8.hpp"

#include <cstdlib>

namespace tervol::core {

namespace {

// Length of the UTF-8 sequence that ends at `end` (exclusive), text known valid.
std::size_t last_sequence_length(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return end - start;
}


}  // namespace

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_raw(name);
  if (!value || !valid_utf8(*value)) return std::nullopt;
  return value;
}

bool switch_value_on(std::string_view value) { return value == "1" || value == "si" || value == "true"; }

bool env_switch(const char* name) {
  auto value = env_text(name);
  return value && switch_value_on(*value);
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_white(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t len = last_sequence_length(utf8, end);
    std::size_t at = end - len;
    if (!is_white_space(next_code_point(utf8, at))) break;
    end -= len;
  }
  return utf8.substr(begin, end - begin);
}

bool is_blank(std::string_view utf8) { return trim_white(utf8).empty(); }

std::optional<std::string> env_nonblank(const char* name) {
  auto value = env_text(name);
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace tervol::core
