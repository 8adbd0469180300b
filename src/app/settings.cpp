#include "app/settings.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "app/env.hpp"
#include "app/user_folders.hpp"
#include "server/clock.hpp"
#include "server/downloads_page.hpp"

namespace tervol::app {
rtc::IcePolicy ice_policy_from_env() {
  return env_switch("TERVOL_FORCE_RELAY") ? rtc::IcePolicy::relay : rtc::IcePolicy::all;
}

remote::VideoSettings video_settings_from_env() {
  remote::VideoSettings s;
  s.fps = env_unsigned<std::uint64_t>("TERVOL_FPS", 15);
  s.max_width = env_unsigned<std::uint64_t>("TERVOL_MAXW", 1920);
  const auto quality = env_unsigned<std::uint64_t>("TERVOL_QUALITY", 60);
  s.quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(quality, 20, 90));
  return s;
}

session::HostSettings host_settings_from_env() {
  session::HostSettings settings;
  settings.ice_policy = ice_policy_from_env();
  settings.video = video_settings_from_env();
  settings.key_debug = env_is_set("TERVOL_DEBUG");
  settings.clip.debug = settings.key_debug;
  return settings;
}

session::ConnectSettings connect_settings_from_env() {
  session::ConnectSettings settings;
  settings.ice_policy = ice_policy_from_env();
  settings.clip.debug = env_is_set("TERVOL_DEBUG");
  return settings;
}

remote::DownloadsLookup downloads_lookup_from_env() {
  remote::DownloadsLookup lookup;
  lookup.tervol_downloads = env_raw("TERVOL_DOWNLOADS");
  lookup.home = home_folder().value_or(std::filesystem::path());
  lookup.config_home = xdg_base_folder("XDG_CONFIG_HOME", ".config").value_or(std::filesystem::path());
  return lookup;
}

remote::FileSettings transfer_settings_from_env() {
  remote::FileSettings settings;
  settings.max_bytes = remote::max_file_bytes_from(env_text("TERVOL_MAX_FILE_MB"));
  settings.downloads = downloads_lookup_from_env();
  return settings;
}

remote::FileTransfers file_settings_from_env() {
  return remote::new_file_transfers(!env_switch("TERVOL_NOFILES"), remote::print_file_event,
                                    transfer_settings_from_env());
}

std::optional<std::filesystem::path> gui_config_path_from_env() {
  auto base = xdg_base_folder("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / "tervol-link" / "config.json";
}

std::string downloads_dir_from_env() {
  return env_nonblank("RD_DESCARGAS").value_or(std::string(server::default_downloads_dir));
}

admin::AdminPanelSettings admin_settings_from_env() {
  admin::AdminPanelSettings settings;
  settings.listen_address = env_text("RD_ADMIN").value_or("127.0.0.1:8081");
  settings.store_path = env_text("RD_ADMIN_DATA").value_or("admin_users.json");
  settings.initial_password = env_nonblank("RD_ADMIN_PASSWORD");
  return settings;
}

server::TurnSettingsText turn_text_from(const std::function<std::optional<std::string>(const char* name)>& env) {
  server::TurnSettingsText text;
  text.secret = env("RD_TURN_SECRET");
  text.listen = env("RD_TURN_LISTEN");
  text.urls = env("RD_TURN_URLS");
  text.ttl = env("RD_TURN_TTL");
  text.public_ip = env("RD_TURN_PUBLIC_IP");
  text.ports = env("RD_TURN_PORTS");
  text.resolve_secs = env("RD_TURN_RESOLVE_SECS");
  text.allow_private = env("RD_TURN_ALLOW_PRIVATE");
  return text;
}

core::Result<std::optional<server::TurnConfig>> turn_config_from_env() {
  namespace ip = boost::asio::ip;
  auto lookup = [](const std::string& host) -> core::Result<std::vector<ip::address>> {
    boost::asio::io_context io;
    ip::udp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, "0", ec);
    if (ec) return core::Error(ec.message());
    std::vector<ip::address> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address());
    return out;
  };
  auto pause = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
  return server::turn_config_from(turn_text_from(env_nonblank), lookup, pause, server::unix_now_secs());
}

}  // namespace tervol::app
