#pragma once
// The desktop window's settings and their file, config.json under the XDG config folder.

#include <filesystem>
#include <optional>
#include <string>

namespace tervol::gui {

struct Config {
  std::string server;
  bool share_on_start = true;
  bool allow_control = true;
  bool allow_clipboard = true;
  bool allow_files = true;
  std::string last_id;
};

// "$XDG_CONFIG_HOME/tervol-link/config.json" (default ~/.config); nothing without a home.
[[nodiscard]] std::optional<std::filesystem::path> config_path();

// The file's record, or the defaults (server: `default_server`) when it is missing or is not a
// valid record. Never fails.
[[nodiscard]] Config load_config(const std::string& default_server);

// A blank server, or the built-in local one, gives way to `default_server`.
void apply_server_rule(Config& config, const std::string& default_server);

// The six keys in their order, two-space indentation, no final line feed; written to a temporary
// file, flushed and renamed. Failures are ignored.
void save_config(const Config& config);

// The exact text that save_config writes.
[[nodiscard]] std::string config_text(const Config& config);

}  // namespace tervol::gui
