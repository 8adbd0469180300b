// The front ends' reading of the environment into settings.

#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tervol::app {
namespace {

// Sets (or, with null, unsets) a variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

const char* shown(const char* value) { return value ? value : "(unset)"; }

TEST(AppSettings, VideoNumbers) {
  struct Row {
    const char* fps;
    std::uint64_t expected;
  };
  const Row rows[] = {
      {nullptr, 15}, {"", 15}, {"7", 7}, {"+7", 7}, {"0", 0}, {"+", 15}, {"-1", 15}, {" 7", 15},
      {"7 ", 15}, {"7x", 15}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 15},
  };
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_FPS", row.fps);
    EXPECT_EQ(video_settings_from_env().fps, row.expected) << shown(row.fps);
  }
  ScopedEnv width("TERVOL_MAXW", "1280");
  EXPECT_EQ(host_settings_from_env().video.max_width, 1280u);
}

TEST(AppSettings, VideoQualityIsClamped) {
  struct Row {
    const char* quality;
    std::uint8_t expected;
  };
  const Row rows[] = {{nullptr, 60}, {"10", 20},  {"95", 90}, {"7x", 60},
                      {" 70", 60},   {"75", 75},  {"+20", 20}};
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_QUALITY", row.quality);
    EXPECT_EQ(video_settings_from_env().quality, row.expected) << shown(row.quality);
  }
}

// Switches are on only for "1", "si" and "true", byte for byte.
TEST(AppSettings, Switches) {
  struct Row {
    const char* value;
    bool on;
  };
  const Row rows[] = {
      {"1", true},  {"si", true},  {"true", true}, {nullptr, false}, {"", false},   {"TRUE", false},
      {"Si", false}, {" 1", false}, {"1 ", false},  {"0", false},     {"yes", false}, {"\xff", false},
  };
  for (const auto& row : rows) {
    {
      ScopedEnv env("TERVOL_FORCE_RELAY", row.value);
      const auto policy = row.on ? rtc::IcePolicy::relay : rtc::IcePolicy::all;
      EXPECT_EQ(host_settings_from_env().ice_policy, policy) << shown(row.value);
      EXPECT_EQ(connect_settings_from_env().ice_policy, policy) << shown(row.value);
    }
    ScopedEnv env("TERVOL_NOFILES", row.value);
    EXPECT_EQ(file_settings_from_env().receive_allowed->load(), !row.on) << shown(row.value);
  }
}

TEST(AppSettings, KeyDebugIsOnWhenSetAtAll) {
  struct Row {
    const char* value;
    bool on;
  };
  const Row rows[] = {{nullptr, false}, {"", true}, {"0", true}, {"1", true}};
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_DEBUG", row.value);
    EXPECT_EQ(host_settings_from_env().key_debug, row.on) << shown(row.value);
    EXPECT_EQ(host_settings_from_env().clip.debug, row.on) << shown(row.value);
    EXPECT_EQ(connect_settings_from_env().clip.debug, row.on) << shown(row.value);
  }
}

// The size limit by remote::max_file_bytes_from (its rows are in the file-name tests).
TEST(AppSettings, MaxFileSize) {
  const struct {
    const char* value;
    std::uint64_t bytes;
  } rows[] = {{nullptr, remote::default_max_file_bytes}, {"2", 2 * remote::bytes_per_mib},
              {"\xff", remote::default_max_file_bytes}, {" 2", remote::default_max_file_bytes}};
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_MAX_FILE_MB", row.value);
    EXPECT_EQ(transfer_settings_from_env().max_bytes, row.bytes) << shown(row.value);
    EXPECT_EQ(file_settings_from_env().settings.max_bytes, row.bytes) << shown(row.value);
  }
}

// Everything is read when asked for: later changes to the environment do not reach the transfers.
TEST(AppSettings, DownloadsLookup) {
  ScopedEnv downloads("TERVOL_DOWNLOADS", "/datos/recibidos");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  auto lookup = downloads_lookup_from_env();
  EXPECT_EQ(lookup.tervol_downloads, std::optional<std::string>("/datos/recibidos"));
  EXPECT_EQ(lookup.config_home, std::filesystem::path("/cfg"));
  const auto files = file_settings_from_env();
  setenv("TERVOL_DOWNLOADS", "/otra", 1);
  EXPECT_EQ(remote::downloads_dir(files.settings.downloads), std::filesystem::path("/datos/recibidos"));
}

TEST(AppSettings, HomeFromThePasswdEntryWhenUnset) {
  const char* saved = ::getenv("HOME");
  const std::string keep = saved ? saved : "";
  ::unsetenv("HOME");
  const auto lookup = downloads_lookup_from_env();
  if (saved) ::setenv("HOME", keep.c_str(), 1);
  EXPECT_FALSE(lookup.home.empty());
  EXPECT_NE(lookup.home, std::filesystem::path("/tmp"));
}

TEST(AppSettings, GuiConfigPathFollowsXdgConfigHome) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(gui_config_path_from_env(), std::filesystem::path("/cfg/tervol-link/config.json"));
  }
  ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");  // ignored: the rules want an absolute path
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    EXPECT_EQ(gui_config_path_from_env(), std::filesystem::path(home) / ".config" / "tervol-link" / "config.json");
  }
}

TEST(AppSettings, AdminPanel) {
  {
    ScopedEnv address("RD_ADMIN", nullptr);
    ScopedEnv data("RD_ADMIN_DATA", nullptr);
    ScopedEnv password("RD_ADMIN_PASSWORD", " ");
    const auto settings = admin_settings_from_env();
    EXPECT_EQ(settings.listen_address, "127.0.0.1:8081");
    EXPECT_EQ(settings.store_path, "admin_users.json");
    EXPECT_EQ(settings.initial_password, std::nullopt);
  }
  ScopedEnv address("RD_ADMIN", "127.0.0.1:9");
  ScopedEnv data("RD_ADMIN_DATA", "/d/u.json");
  ScopedEnv password("RD_ADMIN_PASSWORD", " clave ");
  const auto settings = admin_settings_from_env();
  EXPECT_EQ(settings.listen_address, "127.0.0.1:9");
  EXPECT_EQ(settings.store_path, "/d/u.json");
  EXPECT_EQ(settings.initial_password, std::optional<std::string>(" clave "));
}

TEST(AppSettings, DownloadsFolder) {
  struct Row {
    const char* value;
    const char* expected;
  };
  const Row rows[] = {
      {nullptr, "/opt/tervol-link/descargas"}, {"", "/opt/tervol-link/descargas"},
      {"   ", "/opt/tervol-link/descargas"},   {"/srv/d", "/srv/d"},
      {" /srv/d ", " /srv/d "},
  };
  for (const auto& row : rows) {
    ScopedEnv env("RD_DESCARGAS", row.value);
    EXPECT_EQ(downloads_dir_from_env(), row.expected) << shown(row.value);
  }
}

}  // namespace
}  // namespace tervol::app
