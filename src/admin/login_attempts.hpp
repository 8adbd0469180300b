#pragma once
// The per-address login lockout: five failures, each within five minutes of the one before,
// lock the address until five minutes after the last of them. Pure functions over the map; the
// caller holds the attempts lock and passes the time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin/admin_state.hpp"

namespace tervol::admin {

// "Demasiados intentos. Espera {} s.": a locked address, or every Argon2 slot taken.
[[nodiscard]] std::string too_many_attempts(std::uint64_t wait_secs);

// Seconds the address must still wait, or nothing when it may try.
[[nodiscard]] std::optional<std::uint64_t> lockout_remaining(const AttemptMap& attempts, std::string_view ip,
                                                             std::uint64_t now);

// Counts a failed login: a failure more than the window after the previous one starts again at 1.
// A new address first makes room in a full map (expired windows go first, then the oldest).
void count_failure(AttemptMap& attempts, const std::string& ip, std::uint64_t now, std::size_t capacity);

}  // namespace tervol::admin
