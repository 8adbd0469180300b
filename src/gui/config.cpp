#include "gui/config.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

#include "core/env.hpp"
#include "core/json.hpp"

namespace tervol::gui {

std::optional<std::filesystem::path> config_path() {
  if (auto xdg = core::env_text("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg) / "tervol-link" / "config.json";
  }
  if (auto home = core::env_text("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config" / "tervol-link" / "config.json";
  }
  return std::nullopt;
}

namespace {

bool read_record(const core::Json& value, Config& out) {
  static const char* const keys[] = {"server", "share_on_start", "allow_control",
                                     "allow_clipboard", "allow_files", "last_id"};
  auto take = [&](int index, const core::Json& v) {
    if (index == 0 || index == 5) {
      if (!v.is_string()) return false;
      (index == 0 ? out.server : out.last_id) = v.get<std::string>();
      return true;
    }
    if (!v.is_boolean()) return false;
    bool* flags[] = {&out.share_on_start, &out.allow_control, &out.allow_clipboard, &out.allow_files};
    *flags[index - 1] = v.get<bool>();
    return true;
  };
  if (value.is_array()) {
    if (value.size() > 6) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!take(static_cast<int>(i), value[i])) return false;
    }
    return true;
  }
  if (!value.is_object()) return false;
  for (int i = 0; i < 6; ++i) {
    if (auto it = value.find(keys[i]); it != value.end() && !take(i, *it)) return false;
  }
  return true;
}

}  // namespace

Config load_config(const std::string& default_server) {
  Config defaults;
  defaults.server = default_server;
  auto path = config_path();
  if (!path) return defaults;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return defaults;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto parsed = core::parse_json(text);
  if (!parsed) return defaults;
  Config config = defaults;
  if (!read_record(*parsed, config)) return defaults;
  return config;
}

void apply_server_rule(Config& config, const std::string& default_server) {
  const auto first = config.server.find_first_not_of(" \t\r\n");
  const auto last = config.server.find_last_not_of(" \t\r\n");
  const std::string trimmed =
      first == std::string::npos ? std::string() : config.server.substr(first, last - first + 1);
  if (trimmed.empty() || trimmed == "ws://127.0.0.1:8080") config.server = default_server;
}

std::string config_text(const Config& c) {
  auto text = [](const std::string& s) { return core::Json(s).dump(-1, ' ', false, core::Json::error_handler_t::replace); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "{\n  \"server\": " + text(c.server) + ",\n  \"share_on_start\": " + flag(c.share_on_start) +
         ",\n  \"allow_control\": " + flag(c.allow_control) + ",\n  \"allow_clipboard\": " +
         flag(c.allow_clipboard) + ",\n  \"allow_files\": " + flag(c.allow_files) +
         ",\n  \"last_id\": " + text(c.last_id) + "\n}";
}

void save_config(const Config& config) {
  auto path = config_path();
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  const auto temporary = path->string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << config_text(config)) || !out.flush()) return;
  }
  std::filesystem::rename(temporary, *path, ec);
}

}  // namespace tervol::gui
