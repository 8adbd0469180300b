#include "app/serve_launcher.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <variant>

#include "admin/admin_panel.hpp"
#include "app/env.hpp"
#include "app/settings.hpp"
#include "server/signalling_server.hpp"
#include "server/turn_config.hpp"
#include "server/wait_forever.hpp"

namespace tervol::app {

namespace {

// One service of the join: an error is returned at once; a success waits for the other two
// unless it is the third.
awaitable<core::Status> until_failure(awaitable<core::Status> service, std::shared_ptr<std::atomic<int>> successes) {
  // A cancelled service must end, not throw at its next wait.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto result = co_await std::move(service);
  if (!result.ok()) co_return result;
  if (successes->fetch_add(1) + 1 == 3) co_return result;
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() == asio::cancellation_type::none) co_await server::wait_forever();
  co_return result;
}

}  // namespace

awaitable<core::Status> serve_all(awaitable<core::Status> signalling, awaitable<core::Status> admin,
                                  awaitable<core::Status> relay) {
  using namespace asio::experimental::awaitable_operators;
  auto successes = std::make_shared<std::atomic<int>>(0);
  auto first = co_await (until_failure(std::move(signalling), successes) ||
                         until_failure(std::move(admin), successes) || until_failure(std::move(relay), successes));
  co_return std::visit([](core::Status& s) { return std::move(s); }, first);
}

server::EventLogSink event_log_sink(server::ServerHandle state) {
  return [state = std::move(state)](std::string line) {
    std::lock_guard lock(state->mutex);
    server::log_event(state->state, std::move(line));
  };
}

awaitable<core::Status> serve_command(std::optional<std::string> operand) {
  std::string listen = operand ? *operand : env_nonblank("RD_LISTEN").value_or("0.0.0.0:8080");
  admin::AdminPanelSettings admin = admin_settings_from_env();

  auto state = server::new_server_handle();
  // May block for a while when a public DNS name must be looked up; nothing listens before it.
  auto turn = turn_config_from_env();
  if (!turn) co_return turn.error();
  std::shared_ptr<const server::TurnConfig> config;
  if (*turn) config = std::make_shared<const server::TurnConfig>(std::move(**turn));
  {
    std::lock_guard lock(state->mutex);
    state->state.turn = config;
  }

  co_return co_await serve_all(server::run_signalling_server(listen, state, downloads_dir_from_env()),
                               admin::run_admin_panel(std::move(admin), state),
                               server::start_turn_relay(config, event_log_sink(state)));
}

}  // namespace tervol::app
