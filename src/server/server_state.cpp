#include "server/server_state.hpp"

#include <array>

#include "core/crypto.hpp"
#include "core/utf8.hpp"
#include "server/clock.hpp"

namespace tervol::server {

namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, 8> bytes{};
    core::random_fill(bytes);
    std::uint64_t v = 0;
    for (auto b : bytes) v = (v << 8) | b;
    return v;
  }();
  return seed;
}

// splitmix64 finaliser: a cheap mix so that nearby keys spread over the buckets.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint32_t secure_u32() {
  std::array<std::uint8_t, 4> bytes{};
  core::random_fill(bytes);
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

std::size_t SeededHash::operator()(std::uint64_t key) const { return mix(key ^ process_seed()); }

std::size_t SeededHash::operator()(std::string_view key) const {
  return mix(std::hash<std::string_view>{}(key) ^ process_seed());
}

ServerState new_server_state() { return ServerState{}; }

ServerHandle new_server_handle() {
  auto handle = std::make_shared<SharedServerState>();
  handle->state = new_server_state();
  return handle;
}

void log_event(ServerState& state, std::string text, std::uint64_t now) {
  state.event_log.push_front(format_hms(now) + " UTC  " + core::one_line_text(text));
  while (state.event_log.size() > event_log_capacity) state.event_log.pop_back();
}

void log_event(ServerState& state, std::string text) { log_event(state, std::move(text), unix_now_secs()); }

bool kick_host(ServerState& state, std::string_view id) {
  auto host = state.hosts.find(id);
  if (host == state.hosts.end()) return false;
  std::string name = host->first;
  std::uint64_t conn = host->second.conn;
  state.hosts.erase(host);
  if (auto entry = state.connections.find(conn); entry != state.connections.end()) {
    entry->second.queue.send(OutMessage::make_close());
    state.connections.erase(entry);
  }
  log_event(state, "Admin expulsó al host " + name);
  return true;
}

void release_host_ids(ServerState& state, std::uint64_t conn) {
  std::erase_if(state.hosts, [conn](const auto& item) { return item.second.conn == conn; });
}

std::string draw_host_id(const ServerState& state, const std::function<std::uint32_t()>& random_u32) {
  for (;;) {
    // Multiply-and-reject: every ID from 100000000 to 999999999 is equally likely.
    std::uint64_t p = static_cast<std::uint64_t>(random_u32()) * 900000000ULL;
    if (static_cast<std::uint32_t>(p) > 3599999999U) continue;
    std::string id = std::to_string((p >> 32) + 100000000ULL);
    if (!state.hosts.contains(id)) return id;
  }
}

std::string draw_host_id(const ServerState& state) { return draw_host_id(state, secure_u32); }

}  // namespace tervol::server
