#pragma once
// Wall-clock helpers of the server: Unix seconds and the UTC time of day.

#include <cstdint>
#include <optional>
#include <string>

namespace tervol::server {

// Whole seconds since 1970-01-01 UTC; nothing when the clock reads earlier.
std::optional<std::uint64_t> unix_clock_secs();

// The same, 0 when the clock reads before 1970.
std::uint64_t unix_now_secs();

// Unix seconds to the UTC time of day "HH:MM:SS" (hours modulo 24).
std::string format_hms(std::uint64_t seconds);

}  // namespace tervol::server
