#include "admin/login_attempts.hpp"

#include "admin/bounded_map.hpp"

namespace tervol::admin {

std::string too_many_attempts(std::uint64_t wait_secs) {
  return "Demasiados intentos. Espera " + std::to_string(wait_secs) + " s.";
}

std::optional<std::uint64_t> lockout_remaining(const AttemptMap& attempts, std::string_view ip, std::uint64_t now) {
  auto entry = attempts.find(ip);
  if (entry == attempts.end()) return std::nullopt;
  const auto& a = entry->second;
  if (a.failures < login_lock_failures || now >= a.last_failure + login_lock_secs) return std::nullopt;
  return a.last_failure + login_lock_secs - now;
}

void count_failure(AttemptMap& attempts, const std::string& ip, std::uint64_t now, std::size_t capacity) {
  auto entry = attempts.find(ip);
  if (entry == attempts.end()) {
    // An entry whose window has passed counts the same as none, so sweeping it changes nothing.
    make_room(
        attempts, capacity, [now](const LoginAttempt& a) { return now > a.last_failure + login_lock_secs; },
        [](const LoginAttempt& a) { return a.last_failure; });
    entry = attempts.emplace(ip, LoginAttempt{0, now}).first;
  }
  auto& a = entry->second;
  if (now > a.last_failure + login_lock_secs) {
    a.failures = 1;
  } else if (a.failures < UINT32_MAX) {
    ++a.failures;
  }
  a.last_failure = now;
}

}  // namespace tervol::admin
