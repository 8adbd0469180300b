#pragma once
// Reading settings from the environment, with the program's rules for switches, numbers and blanks.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::core {

// The value of an environment variable when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The raw bytes of an environment variable when it is set (no UTF-8 check).
std::optional<std::string> env_raw(const char* name);

// On/off switch: on only when the value is exactly "1", "si" or "true" (byte for byte, nothing
// trimmed); unset or not valid UTF-8 counts as off.
bool env_switch(const char* name);
// The same rule for a value read some other way.
bool switch_value_on(std::string_view value);

// Set at all, whatever the value (TERVOL_DEBUG).
bool env_is_set(const char* name);

// Unsigned decimal with an optional leading "+", digits only, no blanks, in range for T.
// Anything else gives nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // numeric_limits, not ~T{0}: the latter promotes narrow types to int.
  auto v = parse_unsigned(text, static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

// An unsigned environment number by the rule above; unset, non-UTF-8 or malformed gives `fallback`.
template <class T>
T env_unsigned(const char* name, T fallback) {
  auto text = env_text(name);
  if (!text) return fallback;
  return parse_unsigned<T>(*text).value_or(fallback);
}

// UTF-8 validity (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Trim / test with the Unicode White_Space set: U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Input must be valid UTF-8.
std::string_view trim_white(std::string_view utf8);
bool is_blank(std::string_view utf8);

// Set, valid UTF-8 and not blank: the value as set (untrimmed).
std::optional<std::string> env_nonblank(const char* name);

}  // namespace tervol::core
