#include "admin/account_actions.hpp"

#include "admin/login_attempts.hpp"
#include "admin/password_hash.hpp"
#include "admin/password_policy.hpp"
#include "admin/sessions.hpp"
#include "core/utf8.hpp"

namespace tervol::admin {

namespace {

constexpr std::string_view not_found = "Usuario no encontrado.";

Response to_users(std::string_view key, std::string_view message) { return redirect_with_message("/users", key, message); }

// Gives every account of `name` the hash and the must-change mark; a refusal when none exists.
std::optional<std::string> set_password(std::vector<User>& users, std::string_view name, const std::string& hash,
                                        bool must_change) {
  bool found = false;
  for (auto& user : users) {
    if (user.name != name) continue;
    user.hash = hash;
    user.must_change = must_change;
    found = true;
  }
  if (!found) return std::string(not_found);
  return std::nullopt;
}

}  // namespace

bool valid_admin_name(std::string_view name) {
  if (name.empty() || name.size() > max_admin_name_len) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Response handle_users_add(AdminState& state, const server::Headers& headers, const AddUserForm& form) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    const std::string me = session.user.name;
    const std::string name(core::trim_white(form.name));
    if (!valid_admin_name(name)) return to_users("err", "Usuario inválido (1-32 caracteres: letras, números, . _ -).");
    if (form.new_password != form.confirm) return to_users("err", "Las contraseñas no coinciden.");
    if (auto fault = check_password_policy(name, form.new_password)) return to_users("err", *fault);
    auto slot = state.hash_slots.try_take();
    if (!slot) return to_users("err", too_many_attempts(hash_busy_wait_secs));
    // Checked, hashed and appended under one hold of the users lock: two concurrent adds of one
    // name create it once.
    auto refusal = update_users(state, [&](std::vector<User>& users) -> std::optional<std::string> {
      if (user_exists(users, name)) return "Ese usuario ya existe.";
      users.push_back(User{name, hash_password(form.new_password), false});
      return std::nullopt;
    });
    if (refusal) return to_users("err", *refusal);
    log_server_event(state, me + " creó el usuario " + name);
    return to_users("ok", "Usuario creado.");
  });
}

Response handle_users_delete(AdminState& state, const server::Headers& headers, const DeleteUserForm& form) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    const std::string me = session.user.name;
    if (form.name == me) return to_users("err", "No puedes eliminar tu propio usuario.");
    auto refusal = update_users(state, [&](std::vector<User>& users) -> std::optional<std::string> {
      if (std::erase_if(users, [&](const User& u) { return u.name == form.name; }) == 0) return std::string(not_found);
      return std::nullopt;
    });
    if (refusal) return to_users("err", *refusal);
    revoke_user_sessions(state, form.name, std::nullopt);
    log_server_event(state, me + " eliminó al usuario " + form.name);
    return to_users("ok", "Usuario eliminado.");
  });
}

Response handle_users_reset(AdminState& state, const server::Headers& headers, const ResetPasswordForm& form) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    const std::string me = session.user.name;
    if (form.name == me) return to_users("err", "Para tu propia contraseña usa «Cambiar mi contraseña».");
    if (form.new_password != form.confirm) return to_users("err", "Las contraseñas no coinciden.");
    if (auto fault = check_password_policy(form.name, form.new_password)) return to_users("err", *fault);
    auto slot = state.hash_slots.try_take();
    if (!slot) return to_users("err", too_many_attempts(hash_busy_wait_secs));
    const std::string hash = hash_password(form.new_password);
    auto refusal = update_users(state, [&](std::vector<User>& users) { return set_password(users, form.name, hash, true); });
    if (refusal) return to_users("err", *refusal);
    revoke_user_sessions(state, form.name, std::nullopt);
    log_server_event(state, me + " restableció la contraseña de " + form.name);
    return to_users("ok", "Contraseña restablecida; deberá cambiarla al entrar.");
  });
}

Response handle_password_change(AdminState& state, const server::Headers& headers, const PasswordForm& form) {
  auto session = session_from_cookies(state, headers);
  if (!session) return see_other("/login");
  const std::string& me = session->user.name;
  auto to_password = [](std::string_view message) { return redirect_with_message("/password", "err", message); };
  auto slot = state.hash_slots.try_take();
  if (!slot) return to_password(too_many_attempts(hash_busy_wait_secs));
  if (!verify_password(form.current, session->user.hash)) return to_password("La contraseña actual no es correcta.");
  if (form.new_password != form.confirm) return to_password("Las contraseñas nuevas no coinciden.");
  if (form.new_password == form.current) return to_password("La nueva contraseña debe ser distinta de la actual.");
  if (auto fault = check_password_policy(me, form.new_password)) return to_password(*fault);
  const std::string hash = hash_password(form.new_password);
  // Refused when another admin deleted the account since this request's lookup.
  auto refusal = update_users(state, [&](std::vector<User>& users) { return set_password(users, me, hash, false); });
  if (refusal) return to_password(*refusal);
  revoke_user_sessions(state, me, session->token);
  log_server_event(state, me + " cambió su contraseña");
  return redirect_with_message("/dashboard", "ok", "Contraseña cambiada correctamente.");
}

}  // namespace tervol::admin
