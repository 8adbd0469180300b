#pragma once
// Logging in and out: the root path, the login action with its per-address lockout, the logout.

#include <string>

#include "admin/admin_state.hpp"
#include "admin/forms.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

// GET "/": 303 to "/dashboard" with a session, else to "/login".
[[nodiscard]] Response handle_root(AdminState& state, const server::Headers& headers);

// POST "/login" from the client address `ip` (its usual text, no port).
[[nodiscard]] Response handle_login(AdminState& state, const std::string& ip, const LoginForm& form);

// POST "/logout": ends the request's session, if any, and clears the cookie.
[[nodiscard]] Response handle_logout(AdminState& state, const server::Headers& headers);

}  // namespace tervol::admin
