#include "admin/admin_panel.hpp"

#include "admin/admin_http.hpp"
#include "admin/password_hash.hpp"
#include "admin/user_store.hpp"
#include "core/console.hpp"
#include "core/tcp_listen.hpp"
#include "server/listen_address.hpp"

namespace tervol::admin {

namespace {

// Only ever hashed once for the dummy hash; any fixed text serves.
constexpr std::string_view dummy_password = "tervol-link: ninguna cuenta tiene esta contraseña";

}  // namespace

core::Result<std::shared_ptr<AdminState>> open_admin_state(const std::string& store_path, server::ServerHandle server,
                                                           std::optional<std::string> initial_password, Clock clock) {
  auto users = load_user_store(store_path);
  if (!users) {
    return core::Error("no se puede leer el almacén de usuarios del panel «" + store_path + "» (" +
                       users.error().text() + "); se deja como está: corrígelo o apártalo y arranca de nuevo");
  }
  const bool create_initial = users->empty() && initial_password;
  if (users->empty() && !initial_password) {
    core::print_err("[!] admin: no hay ningún usuario y RD_ADMIN_PASSWORD no está definida, así que nadie puede "
                    "entrar en el panel; arranca con RD_ADMIN_PASSWORD para crear el usuario «admin»");
  }
  if (create_initial) users->push_back(User{"admin", hash_password(*initial_password), true});

  auto state = std::make_shared<AdminState>();
  state->users = std::move(*users);
  state->dummy_hash = hash_password(dummy_password);
  state->data_path = store_path;
  state->server = std::move(server);
  state->clock = std::move(clock);

  if (create_initial) {
    if (auto saved = save_users(*state); !saved) {
      return core::Error("no se pudo guardar el almacén de usuarios del panel «" + store_path + "» (" +
                         saved.error().text() + ")");
    }
    core::print_out("[admin] Usuario inicial creado: admin (se te obligará a cambiar la contraseña al entrar)");
  }
  return state;
}

awaitable<core::Status> run_admin_panel(AdminPanelSettings settings, server::ServerHandle server) {
  const std::string& listen_address = settings.listen_address;
  auto state = open_admin_state(settings.store_path, std::move(server), std::move(settings.initial_password),
                                system_clock());
  if (!state) co_return state.error();
  auto listener = co_await server::bind_listen_address(listen_address);
  if (!listener) co_return core::listen_error("el panel web", listen_address, listener.error());
  // Another service of the serve mode failed meanwhile: the panel is not announced.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) co_return core::Error("cancelado");
  core::print_out("[admin] panel web en http://" + listen_address);
  co_return co_await serve_admin_http(std::move(*listener), std::move(*state));
}

}  // namespace tervol::admin
