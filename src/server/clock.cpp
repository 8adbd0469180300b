#include "server/clock.hpp"

#include <chrono>
#include <cstdio>

namespace tervol::server {

std::optional<std::uint64_t> unix_clock_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

std::uint64_t unix_now_secs() { return unix_clock_secs().value_or(0); }

std::string format_hms(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace tervol::server
