#include "admin/admin_state.hpp"

#include "admin/user_store.hpp"
#include "server/clock.hpp"

namespace tervol::admin {

Clock system_clock() { return [] { return server::unix_clock_secs(); }; }

bool user_exists(const std::vector<User>& users, std::string_view name) {
  for (const auto& user : users) {
    if (user.name == name) return true;
  }
  return false;
}

std::optional<User> find_user(AdminState& state, std::string_view name) {
  std::lock_guard lock(state.users_mutex);
  for (const auto& user : state.users) {
    if (user.name == name) return user;
  }
  return std::nullopt;
}

std::vector<User> copy_users(AdminState& state) {
  std::lock_guard lock(state.users_mutex);
  return state.users;
}

core::Status save_users(AdminState& state) {
  std::lock_guard lock(state.users_mutex);
  return write_user_store(state.data_path, write_user_list(state.users));
}

std::optional<std::string> update_users(
    AdminState& state, const std::function<std::optional<std::string>(std::vector<User>&)>& change) {
  std::lock_guard lock(state.users_mutex);
  std::vector<User> changed = state.users;
  if (auto refusal = change(changed)) return refusal;
  auto written = write_user_store(state.data_path, write_user_list(changed));
  if (!written) {
    return "No se pudo guardar el fichero de usuarios (" + written.error().text() + "); no se ha cambiado nada.";
  }
  state.users = std::move(changed);
  return std::nullopt;
}

void log_server_event(AdminState& state, std::string text) {
  std::lock_guard lock(state.server->mutex);
  server::log_event(state.server->state, std::move(text));
}

}  // namespace tervol::admin
