#include "admin/server_actions.hpp"

#include <algorithm>

#include "admin/sessions.hpp"

namespace tervol::admin {

Response handle_kick(AdminState& state, const server::Headers& headers, const KickForm& form) {
  return with_session(state, headers, [&](const Session&) -> Response {
    bool kicked = false;
    {
      std::lock_guard lock(state.server->mutex);
      kicked = server::kick_host(state.server->state, form.id);
    }
    if (kicked) return redirect_with_message("/dashboard", "ok", "Host expulsado.");
    return redirect_with_message("/dashboard", "err", "El host ya no está conectado.");
  });
}

Response handle_settings(AdminState& state, const server::Headers& headers, const SettingsForm& form) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    const auto& me = session.user.name;
    const bool registration = form.registration.has_value();
    const std::uint32_t max_attempts = std::clamp<std::uint32_t>(form.max_attempts, 1, max_attempts_cap);
    {
      std::lock_guard lock(state.server->mutex);
      auto& s = state.server->state;
      s.registration = registration;
      s.max_attempts = max_attempts;
      server::log_event(s, me + " cambió ajustes: registro=" + (registration ? "true" : "false") +
                               ", max_intentos=" + std::to_string(max_attempts));
    }
    return redirect_with_message("/dashboard", "ok", "Ajustes guardados.");
  });
}

}  // namespace tervol::admin
