#pragma once
// The program's rules for numbers and on/off switches written as text (settings, headers, SDP).

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tervol::core {

// On only when the value is exactly "1", "si" or "true" (byte for byte, nothing trimmed).
bool switch_value_on(std::string_view value);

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

}  // namespace tervol::core
