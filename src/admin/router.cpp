#include "admin/router.hpp"

#include <array>

#include "admin/account_actions.hpp"
#include "admin/account_pages.hpp"
#include "admin/dashboard.hpp"
#include "admin/forms.hpp"
#include "admin/login_handlers.hpp"
#include "admin/origin_check.hpp"
#include "admin/server_actions.hpp"

namespace tervol::admin {

namespace {

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  AdminRoute route;
};

constexpr std::array<RouteEntry, 13> routes{{
    {"GET", "/", AdminRoute::root},
    {"GET", "/login", AdminRoute::login_page},
    {"POST", "/login", AdminRoute::login},
    {"POST", "/logout", AdminRoute::logout},
    {"GET", "/dashboard", AdminRoute::dashboard},
    {"POST", "/kick", AdminRoute::kick},
    {"POST", "/settings", AdminRoute::settings},
    {"GET", "/password", AdminRoute::password_page},
    {"POST", "/password", AdminRoute::password_change},
    {"GET", "/users", AdminRoute::users_page},
    {"POST", "/users/add", AdminRoute::users_add},
    {"POST", "/users/delete", AdminRoute::users_delete},
    {"POST", "/users/reset", AdminRoute::users_reset},
}};

bool takes_flash(AdminRoute route) {
  return route == AdminRoute::login_page || route == AdminRoute::dashboard || route == AdminRoute::password_page ||
         route == AdminRoute::users_page;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// The media type of the first Content-Type header, parameters aside.
bool form_content_type(const server::Headers& headers) {
  auto values = server::header_values(headers, "Content-Type");
  if (values.empty()) return false;
  const auto type = server::trim_http_space(values.front().substr(0, values.front().find(';')));
  return server::iequals_ascii(type, "application/x-www-form-urlencoded");
}

core::Result<Flash> page_flash(std::string_view target) { return decode_flash(decode_form_pairs(query_of(target))); }

Response query_rejection(const core::Error& fault) {
  return plain_response(400, "Failed to deserialize query string: " + fault.text());
}

// Decodes the body into `Record` and hands it to `handler`; 422 when it does not fit.
template <class Record, class Handler>
Response with_form(const AdminRequest& request, core::Result<Record> (*decode)(const FormPairs&), Handler handler) {
  auto record = decode(decode_form_pairs(request.body));
  if (!record) return plain_response(422, "Failed to deserialize form body: " + record.error().text());
  return handler(*record);
}

Response foreign_origin() {
  return plain_response(403, "Petición rechazada: no viene de una página de este panel.");
}

}  // namespace

bool takes_form(AdminRoute route) {
  switch (route) {
    case AdminRoute::login:
    case AdminRoute::kick:
    case AdminRoute::settings:
    case AdminRoute::password_change:
    case AdminRoute::users_add:
    case AdminRoute::users_delete:
    case AdminRoute::users_reset:
      return true;
    default:
      return false;
  }
}

bool hashes_passwords(AdminRoute route) {
  return route == AdminRoute::login || route == AdminRoute::password_change || route == AdminRoute::users_add ||
         route == AdminRoute::users_reset;
}

std::variant<AdminRoute, Response> plan_admin_request(std::string_view method, std::string_view target,
                                                      const server::Headers& headers) {
  const std::string_view path = path_of(target);
  std::string allow;
  for (const auto& entry : routes) {
    if (entry.path != path) continue;
    if (entry.method == method) {
      // Every POST changes something (a login counts, a logout ends a session): none is taken
      // from another site's page.
      if (method == "POST" && !from_own_origin(headers, panel_scheme)) return foreign_origin();
      if (takes_form(entry.route) && !form_content_type(headers)) {
        return plain_response(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
      }
      if (takes_flash(entry.route)) {
        if (auto flash = page_flash(target); !flash) return query_rejection(flash.error());
      }
      return entry.route;
    }
    allow += (allow.empty() ? "" : ",") + std::string(entry.method);
  }
  if (allow.empty()) return Response{404, {}, {}};
  return Response{405, {{"Allow", allow}}, {}};
}

Response body_too_large() { return plain_response(413, "Failed to buffer the request body: length limit exceeded"); }

Response body_unreadable(std::string_view cause) {
  return plain_response(400, "Failed to buffer the request body: " + std::string(cause));
}

Response run_admin_route(AdminState& state, AdminRoute route, const AdminRequest& request) {
  const auto& headers = request.headers;
  if (takes_flash(route)) {
    auto flash = page_flash(request.target);
    if (!flash) return query_rejection(flash.error());
    switch (route) {
      case AdminRoute::login_page:
        return handle_login_page(*flash);
      case AdminRoute::dashboard:
        return handle_dashboard(state, headers, *flash);
      case AdminRoute::password_page:
        return handle_password_page(state, headers, *flash);
      default:
        return handle_users_page(state, headers, *flash);
    }
  }
  switch (route) {
    case AdminRoute::root:
      return handle_root(state, headers);
    case AdminRoute::logout:
      return handle_logout(state, headers);
    case AdminRoute::login:
      return with_form(request, decode_login_form,
                       [&](const LoginForm& f) { return handle_login(state, request.client_ip, f); });
    case AdminRoute::kick:
      return with_form(request, decode_kick_form, [&](const KickForm& f) { return handle_kick(state, headers, f); });
    case AdminRoute::settings:
      return with_form(request, decode_settings_form,
                       [&](const SettingsForm& f) { return handle_settings(state, headers, f); });
    case AdminRoute::password_change:
      return with_form(request, decode_password_form,
                       [&](const PasswordForm& f) { return handle_password_change(state, headers, f); });
    case AdminRoute::users_add:
      return with_form(request, decode_add_user_form,
                       [&](const AddUserForm& f) { return handle_users_add(state, headers, f); });
    case AdminRoute::users_delete:
      return with_form(request, decode_delete_user_form,
                       [&](const DeleteUserForm& f) { return handle_users_delete(state, headers, f); });
    case AdminRoute::users_reset:
      return with_form(request, decode_reset_password_form,
                       [&](const ResetPasswordForm& f) { return handle_users_reset(state, headers, f); });
    default:
      break;
  }
  return Response{404, {}, {}};
}

Response answer_admin_request(AdminState& state, const AdminRequest& request) {
  auto plan = plan_admin_request(request.method, request.target, request.headers);
  if (auto* answer = std::get_if<Response>(&plan)) return with_panel_headers(std::move(*answer));
  if (takes_form(std::get<AdminRoute>(plan)) && request.body.size() > admin_body_limit) {
    return with_panel_headers(body_too_large());
  }
  return with_panel_headers(run_admin_route(state, std::get<AdminRoute>(plan), request));
}

}  // namespace tervol::admin
