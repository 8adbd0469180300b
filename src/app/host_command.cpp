// The `host` mode: shares this computer until Ctrl+C, printing the ID, the password and the
// progress of each session.

#include <atomic>
#include <memory>

#include "app/backends.hpp"
#include "app/cli_output.hpp"
#include "app/ctrl_c.hpp"
#include "app/env.hpp"
#include "app/leftovers.hpp"
#include "app/modes.hpp"
#include "app/settings.hpp"
#include "core/async.hpp"
#include "core/console.hpp"
#include "remote/files/file_transfers.hpp"
#include "session/host_session.hpp"

namespace tervol::app {

awaitable<core::Status> host_command(std::string server_url) {
  const bool read_only = env_switch("TERVOL_READONLY");
  auto control_allowed = std::make_shared<std::atomic<bool>>(!read_only);
  if (read_only) {
    core::print_out("[control] modo solo lectura (TERVOL_READONLY): se ignora el control remoto");
  }
  auto clipboard_allowed = std::make_shared<std::atomic<bool>>(!env_switch("TERVOL_NOCLIP"));

  session::HostEventSink print_host_event([](session::HostEvent event) {
    if (auto text = host_event_text(event)) core::print_out(*text);
  });

  co_await core::run_blocking([] { remove_leftovers(false); });

  core::StopSignal stop;
  stop_on_ctrl_c(co_await asio::this_coro::executor, stop);
  auto files = file_settings_from_env();
  core::Kick kick;  // nothing on the command line kicks

  session::HostRequest request{.server_url = std::move(server_url),
                               .backends = platform_host_backends(),
                               .settings = host_settings_from_env(),
                               .files = std::move(files),
                               .control_allowed = std::move(control_allowed),
                               .clipboard_allowed = std::move(clipboard_allowed),
                               .events = std::move(print_host_event),
                               .stop = std::move(stop),
                               .kick = std::move(kick)};
  co_return co_await session::host_session(std::move(request));
}

}  // namespace tervol::app
