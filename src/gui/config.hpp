#pragma once
// The desktop window's settings: the Config record and its file (the front end names it:
// "$XDG_CONFIG_HOME/tervol-link/config.json"). Read once when the window is built, written whole
// whenever the window changes a setting. Everything here runs on the UI thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::gui {

struct Config {
  std::string server;  // signalling server URL ("ws://" or "wss://")
  bool share_on_start = true;
  bool allow_control = true;
  bool allow_clipboard = true;
  bool allow_files = true;
  std::string last_id;  // the nine digits of the last host connected to

  friend bool operator==(const Config&, const Config&) = default;
};

// The defaults, with `default_server` (the program's default signalling URL) as the server.
[[nodiscard]] Config default_config(std::string default_server);

// The record a file's bytes hold, or nothing when they are not a valid settings text: one
// object (known keys at most once, others skipped) or an array of at most six values in field
// order, exact JSON types, surrounded by JSON white space only (a byte-order mark is not).
// Absent fields take the defaults.
[[nodiscard]] std::optional<Config> parse_config(std::string_view bytes, const Config& defaults);

// The file's record, or the defaults when there is no path or the file is missing, unreadable
// or not valid. Never fails, says nothing, never touches the file.
[[nodiscard]] Config load_config(const std::optional<std::filesystem::path>& path, std::string default_server);

// A stored server that is blank or exactly "ws://127.0.0.1:8080" once trimmed becomes
// `default_server`; any other stays as stored, untrimmed.
void apply_server_rule(Config& config, const std::string& default_server);

// The file's text: the six keys in field order, two-space indentation, no final line feed.
[[nodiscard]] std::string config_text(const Config& config);

// Writes the whole record: creates the folder, writes a temporary file beside the settings
// file, flushes it and renames it over the file. Failures are ignored; the record in memory
// stays as it is and the next save tries again. No path: nothing is written.
void save_config(const std::optional<std::filesystem::path>& path, const Config& config);

}  // namespace tervol::gui
