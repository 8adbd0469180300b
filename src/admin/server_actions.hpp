#pragma once
// The dashboard's two actions on the signalling server: kick a host, change the settings.

#include "admin/admin_state.hpp"
#include "admin/forms.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"

namespace tervol::admin {

inline constexpr std::uint32_t max_attempts_cap = 1000;

// POST "/kick": closes the host's WebSocket and forgets its ID.
[[nodiscard]] Response handle_kick(AdminState& state, const server::Headers& headers, const KickForm& form);

// POST "/settings": registration on when the key is present; the attempt limit kept within 1 to
// 1000. The hub reads both at each use, so the change applies at once.
[[nodiscard]] Response handle_settings(AdminState& state, const server::Headers& headers, const SettingsForm& form);

}  // namespace tervol::admin
