#include "gui/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace tervol::gui {
namespace {

constexpr std::array<std::string_view, 6> field_names = {
    "server", "share_on_start", "allow_control", "allow_clipboard", "allow_files", "last_id"};

constexpr std::string_view local_server = "ws://127.0.0.1:8080";

struct InvalidConfig : std::runtime_error {
  InvalidConfig() : std::runtime_error("invalid settings") {}
};

// Stores one field from its JSON value; a value of another type makes the whole read fail.
void set_field(Config& config, std::size_t index, const core::Json& value) {
  const bool is_text_field = index == 0 || index == 5;
  if (is_text_field ? !value.is_string() : !value.is_boolean()) throw InvalidConfig();
  switch (index) {
    case 0: config.server = value.get<std::string>(); break;
    case 1: config.share_on_start = value.get<bool>(); break;
    case 2: config.allow_control = value.get<bool>(); break;
    case 3: config.allow_clipboard = value.get<bool>(); break;
    case 4: config.allow_files = value.get<bool>(); break;
    default: config.last_id = value.get<std::string>(); break;
  }
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return i;
  }
  return std::nullopt;
}

// Writes `text` to `path` through a temporary file beside it, flushed before the rename, so a
// crash leaves either the old file or the new one.
void replace_file(const std::filesystem::path& path, const std::string& text) {
  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

// Nothing when the file cannot be opened or read to its end (a folder, say).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Config default_config(std::string default_server) {
  Config config;
  config.server = std::move(default_server);
  return config;
}

std::optional<Config> parse_config(std::string_view bytes, const Config& defaults) {
  // The JSON reader would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    // A known key twice fails the read (the reader itself would keep the last one).
    std::set<std::size_t> seen;
    auto on_element = [&seen](int depth, core::Json::parse_event_t event, core::Json& parsed) {
      if (event == core::Json::parse_event_t::key && depth == 1) {
        if (auto index = field_index(parsed.get_ref<const std::string&>())) {
          if (!seen.insert(*index).second) throw InvalidConfig();
        }
      }
      return true;
    };
    const core::Json value = core::Json::parse(bytes.begin(), bytes.end(), on_element);
    Config config = defaults;
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        if (auto index = field_index(key)) set_field(config, *index, member);
      }
      return config;
    }
    if (value.is_array() && value.size() <= field_names.size()) {
      for (std::size_t i = 0; i < value.size(); ++i) set_field(config, i, value[i]);
      return config;
    }
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Config load_config(const std::optional<std::filesystem::path>& path, std::string default_server) {
  Config defaults = default_config(std::move(default_server));
  if (!path) return defaults;
  auto bytes = read_whole_file(*path);
  if (!bytes) return defaults;
  return parse_config(*bytes, defaults).value_or(std::move(defaults));
}

void apply_server_rule(Config& config, const std::string& default_server) {
  const std::string_view trimmed =
      core::valid_utf8(config.server) ? core::trim_white(config.server) : std::string_view(config.server);
  if (trimmed.empty() || trimmed == local_server) config.server = default_server;
}

std::string config_text(const Config& config) {
  auto text_value = [](const std::string& text) {
    return core::Json(text).dump(-1, ' ', false, core::Json::error_handler_t::replace);
  };
  auto switch_value = [](bool on) { return std::string(on ? "true" : "false"); };
  const std::array<std::string, 6> values = {
      text_value(config.server),          switch_value(config.share_on_start),
      switch_value(config.allow_control), switch_value(config.allow_clipboard),
      switch_value(config.allow_files),   text_value(config.last_id)};
  std::string text = "{\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += "  \"" + std::string(field_names[i]) + "\": " + values[i];
    text += i + 1 < values.size() ? ",\n" : "\n";
  }
  text += "}";
  return text;
}

void save_config(const std::optional<std::filesystem::path>& path, const Config& config) {
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  replace_file(*path, config_text(config));
}

}  // namespace tervol::gui
