// The ICE-server list a client receives from the server ("ice"), down to the URLs the ICE agent
// is configured from.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "platform/rtc_stack/ice_servers.hpp"
#include "session/signalled_ice_servers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tervol::core::parse_json(text);
  if (!value) return 0;
  tervol::rtc::PeerConfig config;
  for (auto& server : tervol::session::parse_ice_servers(*value)) {
    for (const auto& url : server.urls) (void)tervol::rtc_stack::parse_ice_url(url);
    config.ice_servers.push_back(tervol::rtc::IceServer{std::move(server.urls), std::move(server.username),
                                                        std::move(server.credential),
                                                        tervol::rtc::CredentialKind::password});
  }
  (void)tervol::rtc_stack::sort_ice_servers(config);
  return 0;
}
