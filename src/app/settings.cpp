#include "app/settings.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/env.hpp"
#include "server/clock.hpp"
#include "server/downloads_page.hpp"

namespace tervol::app {

rtc::IcePolicy ice_policy_from_env() {
  return core::env_switch("TERVOL_FORCE_RELAY") ? rtc::IcePolicy::relay : rtc::IcePolicy::all;
}

remote::VideoSettings video_settings_from_env() {
  remote::VideoSettings s;
  s.fps = core::env_unsigned<std::uint64_t>("TERVOL_FPS", 15);
  s.max_width = core::env_unsigned<std::uint64_t>("TERVOL_MAXW", 1920);
  const auto quality = core::env_unsigned<std::uint64_t>("TERVOL_QUALITY", 60);
  s.quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(quality, 20, 90));
  return s;
}

session::HostSettings host_settings_from_env() {
  session::HostSettings settings;
  settings.ice_policy = ice_policy_from_env();
  settings.video = video_settings_from_env();
  settings.key_debug = core::env_is_set("TERVOL_DEBUG");
  return settings;
}

session::ConnectSettings connect_settings_from_env() {
  session::ConnectSettings settings;
  settings.ice_policy = ice_policy_from_env();
  return settings;
}

remote::FileTransfers file_settings_from_env() {
  return remote::new_file_transfers(!core::env_switch("TERVOL_NOFILES"), remote::print_file_event);
}

std::string downloads_dir_from_env() {
  return core::env_nonblank("RD_DESCARGAS").value_or(std::string(server::DEFAULT_DOWNLOADS_DIR));
}

core::Result<std::optional<server::TurnConfig>> turn_config_from_env() {
  namespace ip = boost::asio::ip;
  auto env = [](const char* name) { return core::env_nonblank(name); };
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
  return server::turn_config_from(env, lookup, pause, server::unix_now_secs());
}

}  // namespace tervol::app
