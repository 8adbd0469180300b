#pragma once
// The panel's routes: 13 method routes on 11 paths. A request that does not fit its route's
// record is refused here, before any handler, session check or change: 404 for an unknown path,
// 405 for another method, 403 for a POST from another site's page (origin_check.hpp), 415 for a
// form that is not application/x-www-form-urlencoded, 413/400 for a body that cannot be read,
// 422 for a form that does not decode, 400 for a page query that does not.

#include <string>
#include <string_view>
#include <variant>

#include "admin/admin_state.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

enum class AdminRoute {
  root,
  login_page,
  login,
  logout,
  dashboard,
  kick,
  settings,
  password_page,
  password_change,
  users_page,
  users_add,
  users_delete,
  users_reset,
};

// The panel's listener speaks plain HTTP; its own pages' origin is this scheme and the Host.
inline constexpr std::string_view panel_scheme = "http";

// The largest form body the router reads.
inline constexpr std::size_t admin_body_limit = 64 * 1024;

struct AdminRequest {
  std::string method;
  std::string target;  // path and query, as sent
  server::Headers headers;
  std::string body;
  std::string client_ip;  // the TCP peer's address, no port
};

// Whether the route decodes a form body (so its content type is checked and its body read).
[[nodiscard]] bool takes_form(AdminRoute route);

// Whether the route's handler may hash or check a password (Argon2: tens of milliseconds of a
// core), so it must run away from the runtime's threads.
[[nodiscard]] bool hashes_passwords(AdminRoute route);

// What can be decided from the head alone: the route, or the answer (404, 405, 403, 415, or 400 for
// a page whose query names "ok" or "err" twice).
[[nodiscard]] std::variant<AdminRoute, Response> plan_admin_request(std::string_view method, std::string_view target,
                                                                    const server::Headers& headers);

// 413 for a body over the limit, 400 for one that could not be read otherwise.
[[nodiscard]] Response body_too_large();
[[nodiscard]] Response body_unreadable(std::string_view cause);

// Decodes the route's record from the request (422 or 400 when it does not fit) and runs the
// route's handler.
[[nodiscard]] Response run_admin_route(AdminState& state, AdminRoute route, const AdminRequest& request);

// plan_admin_request, then run_admin_route, the answer with_panel_headers: a request whose body
// has been read whole.
[[nodiscard]] Response answer_admin_request(AdminState& state, const AdminRequest& request);

}  // namespace tervol::admin
