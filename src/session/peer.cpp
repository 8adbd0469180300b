#include "session/peer.hpp"

#include "core/async.hpp"
#include "core/env.hpp"
#include "platform/webrtc/async_ops.hpp"

namespace tervol::session {

namespace webrtc = platform::webrtc;

std::vector<StackIceServer> default_stun_servers() {
  const auto stun = [](const char* url) {
    return StackIceServer{{url}, {}, {}, webrtc::CredentialKind::none};
  };
  return {
      stun("stun:stun.l.google.com:19302"),
      stun("stun:stun1.l.google.com:19302"),
      stun("stun:stun.cloudflare.com:3478"),
      stun("stun:stun.stunprotocol.org:3478"),
  };
}

webrtc::PeerConfig peer_config(std::vector<StackIceServer> signalled) {
  webrtc::PeerConfig config;
  config.ice_servers = default_stun_servers();
  for (auto& server : signalled) config.ice_servers.push_back(std::move(server));
  config.policy = core::env_switch("TERVOL_FORCE_RELAY") ? webrtc::IcePolicy::relay
                                                          : webrtc::IcePolicy::all;
  return config;
}

awaitable<core::Result<PeerConnectionPtr>> build_peer_connection(
    std::vector<StackIceServer> signalled) {
  const auto config = peer_config(std::move(signalled));
  // Building looks server names up, which may take a while: not on the caller's executor.
  const auto build = [&config] { return webrtc::PeerConnection::create(config); };
  co_return co_await core::run_blocking(build);
}

awaitable<core::Result<std::string>> gathered_local_sdp(PeerConnectionPtr pc) {
  auto gathering = webrtc::async_gathering_complete(pc);
  if (!co_await std::move(gathering)) co_return core::Error("sin SDP local");
  auto description = pc->local_description();
  if (!description) co_return core::Error("sin SDP local");
  co_return std::move(description->sdp);
}

}  // namespace tervol::session
