#include "app/env.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace tervol::app {

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_raw(name);
  if (!value || !core::valid_utf8(*value)) return std::nullopt;
  return value;
}

bool env_switch(const char* name) {
  auto value = env_text(name);
  return value && core::switch_value_on(*value);
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> env_nonblank(const char* name) {
  auto value = env_text(name);
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace tervol::app
