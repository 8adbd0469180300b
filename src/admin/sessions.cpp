#include "admin/sessions.hpp"

#include <array>

#include "admin/bounded_map.hpp"
#include "core/crypto.hpp"

namespace tervol::admin {

std::string new_session_token() {
  std::array<std::uint8_t, 32> bytes{};
  core::random_fill(bytes);
  return core::hex_lower(bytes);
}

std::string login_cookie(std::string_view token) {
  return "rd_session=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
         std::to_string(session_ttl_secs);
}

std::optional<std::string> cookie_token(const server::Headers& headers) {
  auto values = server::header_values(headers, "Cookie");
  if (values.empty() || !server::is_visible_header_text(values.front())) return std::nullopt;
  std::string_view rest = values.front();
  for (;;) {
    const auto semicolon = rest.find(';');
    const std::string_view piece = server::trim_http_space(rest.substr(0, semicolon));
    if (piece.starts_with("rd_session=")) return std::string(piece.substr(11));
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

std::string open_session(AdminState& state, std::string user) {
  std::string token = new_session_token();
  const std::uint64_t now = state.now();
  std::lock_guard lock(state.sessions_mutex);
  make_room(
      state.sessions, state.session_capacity, [now](const AdminSession& s) { return now > s.expires; },
      [](const AdminSession& s) { return s.expires; });
  state.sessions[token] = AdminSession{std::move(user), now + session_ttl_secs};
  return token;
}

std::optional<Session> session_from_cookies(AdminState& state, const server::Headers& headers) {
  auto token = cookie_token(headers);
  if (!token) return std::nullopt;
  const auto clock = state.clock();
  const std::uint64_t now = clock.value_or(0);
  std::string name;
  {
    std::lock_guard lock(state.sessions_mutex);
    auto entry = state.sessions.find(*token);
    if (entry == state.sessions.end()) return std::nullopt;
    // While the clock reads before 1970 nothing can be told about expiry.
    if (clock && now > entry->second.expires) {
      state.sessions.erase(entry);
      return std::nullopt;
    }
    entry->second.expires = now + session_ttl_secs;
    name = entry->second.user;
  }
  auto user = find_user(state, name);
  if (!user) return std::nullopt;
  return Session{std::move(*token), std::move(*user)};
}

std::variant<Session, Response> require_session(AdminState& state, const server::Headers& headers) {
  auto session = session_from_cookies(state, headers);
  if (!session) return see_other("/login");
  if (session->user.must_change) return see_other("/password");
  return std::move(*session);
}

void revoke_user_sessions(AdminState& state, std::string_view name, std::optional<std::string_view> keep) {
  std::lock_guard lock(state.sessions_mutex);
  std::erase_if(state.sessions,
                [&](const auto& item) { return item.second.user == name && (!keep || item.first != *keep); });
}

void close_session(AdminState& state, const std::string& token) {
  std::lock_guard lock(state.sessions_mutex);
  state.sessions.erase(token);
}

}  // namespace tervol::admin
