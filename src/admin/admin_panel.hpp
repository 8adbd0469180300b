#pragma once
// The serve mode's admin panel: reads the user store, creates the initial account when there is
// none, binds its address and serves its pages until serving fails.

#include <memory>
#include <optional>
#include <string>

#include "admin/admin_state.hpp"
#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/server_state.hpp"

namespace tervol::admin {

// Everything before listening. A store that cannot be read, or is not a store, is an error that
// names the file, and the file is left exactly as it is (no account may be lost because it could
// not be read). With no accounts, `initial_password` makes the account "admin", which must change
// it at its first login; the store is written then and "[admin] Usuario inicial creado: admin
// (se te obligará a cambiar la contraseña al entrar)" printed. With no accounts and no initial
// password the panel still starts, after a notice naming RD_ADMIN_PASSWORD, and nobody can log in.
// The password itself is never printed or logged.
[[nodiscard]] core::Result<std::shared_ptr<AdminState>> open_admin_state(const std::string& store_path,
                                                                        server::ServerHandle server,
                                                                        std::optional<std::string> initial_password,
                                                                        Clock clock);

// The panel's settings, read by the serve mode at its start.
struct AdminPanelSettings {
  std::string listen_address;                   // host:port (RD_ADMIN)
  std::string store_path;                       // the accounts file (RD_ADMIN_DATA)
  std::optional<std::string> initial_password;  // RD_ADMIN_PASSWORD, set and not blank
};

// open_admin_state with the settings' initial password and the system clock; then binds the
// listen address (host:port, a name is resolved and its addresses tried in turn), prints
// "[admin] panel web en http://{listen_address}" and serves. Returns only with an error: the
// store's, the bind's (the system's text), or the server's.
[[nodiscard]] awaitable<core::Status> run_admin_panel(AdminPanelSettings settings, server::ServerHandle server);

}  // namespace tervol::admin
