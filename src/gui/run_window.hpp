#pragma once
// Opens the desktop window and runs its event loop on the calling (main) thread until the user
// closes it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "gui/gui_state.hpp"

namespace tervol::gui {

struct WindowStart {
  asio::any_io_executor runtime;  // where the window's tasks run
  SessionBackends backends;
  std::string default_server;  // the program's default signalling URL
  std::optional<std::filesystem::path> config_file;  // the window's settings file; none: not kept
  // A line on standard output for each remote picture shown: its size, tail hash and the times
  // it arrived, was decoded, uploaded and presented (for benchmarks; off by default).
  bool frame_trace = false;
  // Ends the runtime and joins its threads; called once the tasks have been told to stop and
  // before the window system is shut down.
  std::function<void()> shut_down_runtime;
};

// Success once the window has been closed; "no se pudo abrir la ventana: …" when it cannot be
// opened.
[[nodiscard]] core::Status run_window(WindowStart start);

[[nodiscard]] core::Error window_open_error(const std::string& toolkit_text);

// The window's state as the settings make it: the event queue, the host side's file transfers,
// the shared flags; sharing started when the settings ask for it.
[[nodiscard]] GuiState load_settings_and_build_app(const WindowStart& start, RepaintHandle repaint);

}  // namespace tervol::gui
