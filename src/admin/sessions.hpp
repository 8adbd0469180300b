#pragma once
// Login sessions: random tokens kept in memory and carried by the cookie "rd_session". Each use
// moves a session's expiry an hour ahead; a restart ends every session.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "admin/admin_state.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

// The session a handler works with: its token and the account as it was at the lookup.
struct Session {
  std::string token;
  User user;
};

inline constexpr std::string_view logout_cookie = "rd_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

// 32 secure random bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string new_session_token();

// The Set-Cookie value of a login.
[[nodiscard]] std::string login_cookie(std::string_view token);

// The token of the first "Cookie" header: visible ASCII and tabs only, cut at ";", pieces
// trimmed, the rest of the first piece that begins with "rd_session=" (possibly empty), as it is.
[[nodiscard]] std::optional<std::string> cookie_token(const server::Headers& headers);

// Adds a session for `user` expiring an hour from now; returns its token. A full map first loses
// its expired sessions, then the one closest to expiring.
[[nodiscard]] std::string open_session(AdminState& state, std::string user);

// The session of the request's cookie: an unknown or expired token (removed then), or a session
// whose account is gone, is none. A found session's expiry moves to an hour from now.
[[nodiscard]] std::optional<Session> session_from_cookies(AdminState& state, const server::Headers& headers);

// The session, or the answer the handler must give at once: 303 to "/login" without a session,
// 303 to "/password" while the account must change its password.
[[nodiscard]] std::variant<Session, Response> require_session(AdminState& state, const server::Headers& headers);

// Runs `handler` with the request's session when require_session gives one; otherwise answers
// require_session's redirect.
template <class Handler>
[[nodiscard]] Response with_session(AdminState& state, const server::Headers& headers, Handler handler) {
  auto guard = require_session(state, headers);
  if (auto* answer = std::get_if<Response>(&guard)) return std::move(*answer);
  return handler(std::get<Session>(guard));
}

// Ends every session of `name` except the one with the token `keep`.
void revoke_user_sessions(AdminState& state, std::string_view name, std::optional<std::string_view> keep);

// Ends one session.
void close_session(AdminState& state, const std::string& token);

}  // namespace tervol::admin
