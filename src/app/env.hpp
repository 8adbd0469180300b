#pragma once
// Reading settings from the process environment, with the program's rules for switches, numbers
// and blanks. Only the front ends read the environment: everything below takes the values they
// read once, at their start.

#include <optional>
#include <string>

#include "core/parse.hpp"

namespace tervol::app {

// The value of an environment variable when it is set and valid UTF-8; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The raw bytes of an environment variable when it is set (no UTF-8 check).
std::optional<std::string> env_raw(const char* name);

// On/off switch by core::switch_value_on; unset or not valid UTF-8 counts as off.
bool env_switch(const char* name);

// Set at all, whatever the value (TERVOL_DEBUG).
bool env_is_set(const char* name);

// An unsigned environment number by core::parse_unsigned; unset, non-UTF-8 or malformed gives
// `fallback`.
template <class T>
T env_unsigned(const char* name, T fallback) {
  auto text = env_text(name);
  if (!text) return fallback;
  return core::parse_unsigned<T>(*text).value_or(fallback);
}

// Set, valid UTF-8 and not blank: the value as set (untrimmed).
std::optional<std::string> env_nonblank(const char* name);

}  // namespace tervol::app
