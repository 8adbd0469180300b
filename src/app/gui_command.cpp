// The desktop window: a runtime of its own for the window's tasks, the platform's backends, and
// the window's event loop on the main thread.

#include <exception>
#include <optional>

#include "app/backends.hpp"
#include "app/env.hpp"
#include "app/leftovers.hpp"
#include "app/modes.hpp"
#include "app/seal.hpp"
#include "app/settings.hpp"
#include "core/runtime.hpp"
#include "gui/run_window.hpp"

namespace tervol::app {

core::Status run_gui() {
  // The window receives files too; one look at the download folder before it opens.
  remove_leftovers(false);
  std::optional<core::Runtime> runtime;
  try {
    runtime.emplace(core::Runtime::Caller::stays_out);
  } catch (const std::exception& e) {
    return core::Error(e.what());
  }
  gui::WindowStart start{
      .runtime = runtime->context().get_executor(),
      .backends =
          gui::SessionBackends{
              .host = platform_host_backends(),
              .host_settings = host_settings_from_env(),
              .connect_settings = connect_settings_from_env(),
              .file_settings = transfer_settings_from_env(),
          },
      .default_server = default_server_url(),
      .config_file = gui_config_path_from_env(),
      .frame_trace = env_is_set("TERVOL_FRAME_TRACE"),
      .shut_down_runtime = [&runtime] { runtime->shut_down(); },
  };
  return gui::run_window(std::move(start));
}

}  // namespace tervol::app
