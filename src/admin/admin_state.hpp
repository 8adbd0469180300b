#pragma once
// The panel's shared state, one per serve run: the accounts (kept in the user store), the login
// sessions and the failed-login counters (in memory only), and the signalling server's state.
// Each of the three maps has its own mutex; a handler holds at most one lock at a time, each only
// for short work, and never across a wait.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "admin/hash_slots.hpp"
#include "admin/user.hpp"
#include "core/error.hpp"
#include "server/server_state.hpp"

namespace tervol::admin {

inline constexpr std::uint64_t session_ttl_secs = 3600;
inline constexpr std::uint32_t login_lock_failures = 5;
inline constexpr std::uint64_t login_lock_secs = 300;
inline constexpr std::size_t log_name_chars = 32;
// Bounds of the two in-memory maps; a full map first loses its expired entries, then its oldest.
inline constexpr std::size_t max_sessions = 10000;
inline constexpr std::size_t max_attempt_entries = 10000;
// Argon2 computations at once (hash_slots.hpp); a request past them is told to wait this long.
inline constexpr std::size_t max_concurrent_hashes = 2;
inline constexpr std::uint64_t hash_busy_wait_secs = 1;

// Unix seconds, or nothing while the system clock reads earlier than 1970.
using Clock = std::function<std::optional<std::uint64_t>()>;

struct AdminSession {
  std::string user;
  std::uint64_t expires = 0;  // refused once the time is past this
};

struct LoginAttempt {
  std::uint32_t failures = 0;
  std::uint64_t last_failure = 0;
};

using SessionMap = std::unordered_map<std::string, AdminSession, server::SeededHash, server::StringKeyEqual>;
// Keyed by the client's IP address in its usual text form (no port).
using AttemptMap = std::unordered_map<std::string, LoginAttempt, server::SeededHash, server::StringKeyEqual>;

struct AdminState {
  std::mutex users_mutex;
  std::vector<User> users;  // store order
  std::mutex sessions_mutex;
  SessionMap sessions;
  std::mutex attempts_mutex;
  AttemptMap attempts;

  std::string dummy_hash;  // verified against for unknown names, so every login costs the same
  std::string data_path;   // the user store
  server::ServerHandle server;
  Clock clock;
  std::size_t session_capacity = max_sessions;
  std::size_t attempt_capacity = max_attempt_entries;
  HashSlots hash_slots{max_concurrent_hashes};

  // The clock's reading, 0 before 1970.
  [[nodiscard]] std::uint64_t now() const { return clock().value_or(0); }
};

// The system clock.
[[nodiscard]] Clock system_clock();

// True when an account of exactly that name (byte for byte) is in the list.
[[nodiscard]] bool user_exists(const std::vector<User>& users, std::string_view name);

// A copy of the first account of that name, taken under the users lock.
[[nodiscard]] std::optional<User> find_user(AdminState& state, std::string_view name);

// A copy of the whole account list.
[[nodiscard]] std::vector<User> copy_users(AdminState& state);

// Writes the account list to the store (under the users lock).
[[nodiscard]] core::Status save_users(AdminState& state);

// Changes the accounts as one step under the users lock: `change` works on a copy and returns a
// refusal text or nothing; without a refusal the copy is written to the store and, only once the
// store holds it, becomes the list in memory. The result is the refusal, the store failure's
// message, or nothing when the change is made; either way memory and store agree.
[[nodiscard]] std::optional<std::string> update_users(
    AdminState& state, const std::function<std::optional<std::string>(std::vector<User>&)>& change);

// Adds a line to the server's event log under the server-state lock.
void log_server_event(AdminState& state, std::string text);

}  // namespace tervol::admin
