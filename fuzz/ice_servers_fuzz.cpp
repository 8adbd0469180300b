// The ICE-server list a client receives from the server ("ice"), down to the URIs handed to the
// WebRTC stack.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "platform/webrtc/ice_server.hpp"
#include "session/signalled_ice_servers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace webrtc = tervol::platform::webrtc;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tervol::core::parse_json(text);
  if (!value) return 0;
  for (const auto& server : tervol::session::parse_ice_servers(*value)) {
    for (const auto& url : server.urls) {
      const auto parsed = webrtc::parse_ice_url(url);
      if (!parsed) continue;
      (void)webrtc::stack_stun_uri(*parsed);
      (void)webrtc::stack_turn_uri(*parsed, server.username, server.credential);
    }
  }
  return 0;
}
