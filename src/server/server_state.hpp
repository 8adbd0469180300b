#pragma once
// The whole shared state of a serve run: connections, registered hosts, counters, the event log
// and the admin's switches. One mutex guards all of it; every holder keeps it only for short work
// that never waits. The maps hold sending ends of queues, never a connection itself.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>

#include "server/session_queue.hpp"
#include "server/turn_config.hpp"

namespace tervol::server {

// Hashes a key mixed with a seed drawn once per process, so map layouts are not predictable.
struct SeededHash {
  std::size_t operator()(std::uint64_t key) const;
  std::size_t operator()(std::string_view key) const;
  using is_transparent = void;
};
struct StringKeyEqual {
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  using is_transparent = void;
};

struct HostEntry {
  boost::asio::ip::tcp::endpoint addr;  // the host's connection as the HTTP layer saw it
  std::uint64_t conn = 0;
  std::uint64_t since = 0;  // Unix seconds of the registration
};

struct ConnectionEntry {
  SessionSender queue;
  std::optional<std::uint64_t> target;  // host connection of the last successful "connect"
};

inline constexpr std::size_t event_log_capacity = 100;

struct ServerState {
  std::deque<std::string> event_log;  // newest first
  std::unordered_map<std::uint64_t, ConnectionEntry, SeededHash> connections;
  std::unordered_map<std::string, HostEntry, SeededHash, StringKeyEqual> hosts;
  std::uint64_t hosts_registered = 0;
  std::uint64_t connect_requests = 0;
  std::shared_ptr<const TurnConfig> turn;
  std::uint32_t max_attempts = 10;
  bool registration = true;
};

// The state and its mutex, shared by every task of the run through a shared_ptr.
struct SharedServerState {
  std::mutex mutex;
  ServerState state;
};
using ServerHandle = std::shared_ptr<SharedServerState>;

[[nodiscard]] ServerState new_server_state();
[[nodiscard]] ServerHandle new_server_handle();

// Caller holds the mutex. Adds "HH:MM:SS UTC  text" first in the log and keeps the newest 100.
// The text may hold what a stranger typed: its control characters are replaced
// (core::one_line_text), so it cannot start a line of its own.
void log_event(ServerState& state, std::string text);
void log_event(ServerState& state, std::string text, std::uint64_t now);

// Caller holds the mutex. Removes a registered host, sends its connection a close message and
// writes the event line; false when the ID is not registered.
bool kick_host(ServerState& state, std::string_view id);

// Caller holds the mutex. Removes every host ID registered by the connection.
void release_host_ids(ServerState& state, std::uint64_t conn);

// Draws a fresh 9-digit host ID not yet in `hosts`, uniform over 100000000..999999999, from
// 32-bit values given by `random_u32` (the secure source in production).
[[nodiscard]] std::string draw_host_id(const ServerState& state, const std::function<std::uint32_t()>& random_u32);
[[nodiscard]] std::string draw_host_id(const ServerState& state);

}  // namespace tervol::server
