#pragma once
// The front ends' reading of the environment: each mode reads its variables once, at its start,
// into the settings it hands down (nothing below the front ends reads the environment).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "admin/admin_panel.hpp"
#include "core/error.hpp"
#include "remote/files/file_names.hpp"
#include "remote/files/file_transfers.hpp"
#include "remote/video/video_settings.hpp"
#include "rtc/ice_server.hpp"
#include "server/turn_config.hpp"
#include "session/flow_settings.hpp"

namespace tervol::app {

// TERVOL_FORCE_RELAY on: relay candidates only.
[[nodiscard]] rtc::IcePolicy ice_policy_from_env();

// TERVOL_FPS and TERVOL_MAXW as read (unsigned decimals, else 15 and 1920), TERVOL_QUALITY
// clamped to 20..90 (else 60).
[[nodiscard]] remote::VideoSettings video_settings_from_env();

// `host`: the ICE policy, the video settings and TERVOL_DEBUG (set at all: typed keys and the
// clipboard contents sent logged).
[[nodiscard]] session::HostSettings host_settings_from_env();

// `connect`: the ICE policy and TERVOL_DEBUG (set at all: the clipboard contents sent logged).
[[nodiscard]] session::ConnectSettings connect_settings_from_env();

// TERVOL_DOWNLOADS as set, the home folder and the XDG config folder (app/user_folders.hpp).
[[nodiscard]] remote::DownloadsLookup downloads_lookup_from_env();

// TERVOL_MAX_FILE_MB by remote::max_file_bytes_from and the download folder's lookup.
[[nodiscard]] remote::FileSettings transfer_settings_from_env();

// Receiving allowed unless TERVOL_NOFILES is on; events printed by print_file_event; the
// settings of transfer_settings_from_env.
[[nodiscard]] remote::FileTransfers file_settings_from_env();

// The desktop window's settings file, "$XDG_CONFIG_HOME/tervol-link/config.json" (an absolute
// XDG_CONFIG_HOME, else ".config" in the home folder); nothing without either.
[[nodiscard]] std::optional<std::filesystem::path> gui_config_path_from_env();

// `serve`: RD_DESCARGAS when set and not blank (untrimmed), else the default folder.
[[nodiscard]] std::string downloads_dir_from_env();

// `serve`: the admin panel's RD_ADMIN (else "127.0.0.1:8081") and RD_ADMIN_DATA (else
// "admin_users.json") as set when valid UTF-8, RD_ADMIN_PASSWORD when set and not blank.
[[nodiscard]] admin::AdminPanelSettings admin_settings_from_env();

// The RD_TURN_* variables through `env` (a variable's value when set, valid UTF-8 and not blank).
[[nodiscard]] server::TurnSettingsText turn_text_from(
    const std::function<std::optional<std::string>(const char* name)>& env);

// `serve`: the RD_TURN_* configuration, with real DNS lookups (up to six, 3 s apart, blocking).
[[nodiscard]] core::Result<std::optional<server::TurnConfig>> turn_config_from_env();

}  // namespace tervol::app
