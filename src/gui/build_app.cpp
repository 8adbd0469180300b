#include "gui/run_window.hpp"
#include "gui/sharing.hpp"

namespace tervol::gui {

GuiState load_settings_and_build_app(const WindowStart& start, RepaintHandle repaint) {
  GuiState s{UiEventQueue(std::move(repaint))};
  s.runtime = start.runtime;
  s.backends = start.backends;
  s.config_file = start.config_file;
  s.frame_trace = start.frame_trace;
  s.config = load_config(s.config_file, start.default_server);
  apply_server_rule(s.config, start.default_server);
  s.host_files = remote::new_file_transfers(s.config.allow_files, push_file_event(s.ui_events),
                                            s.backends.file_settings);
  s.control_allowed = std::make_shared<std::atomic<bool>>(s.config.allow_control);
  s.clipboard_allowed = std::make_shared<std::atomic<bool>>(s.config.allow_clipboard);
  s.host_stop_flag = std::make_shared<std::atomic<bool>>(false);
  s.id_input = s.config.last_id;
  s.server_input = s.config.server;
  if (s.config.share_on_start) start_sharing(s);
  return s;
}

}  // namespace tervol::gui
