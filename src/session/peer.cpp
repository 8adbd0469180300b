#include "session/peer.hpp"

#include "core/async.hpp"
#include "rtc/async_ops.hpp"

namespace tervol::session {

std::vector<StackIceServer> default_stun_servers() {
  const auto stun = [](const char* url) {
    return StackIceServer{{url}, {}, {}, rtc::CredentialKind::none};
  };
  return {
      stun("stun:stun.l.google.com:19302"),
      stun("stun:stun1.l.google.com:19302"),
      stun("stun:stun.cloudflare.com:3478"),
      stun("stun:stun.stunprotocol.org:3478"),
  };
}

rtc::PeerConfig peer_config(std::vector<StackIceServer> signalled, rtc::IcePolicy policy) {
  rtc::PeerConfig config;
  config.ice_servers = default_stun_servers();
  for (auto& server : signalled) config.ice_servers.push_back(std::move(server));
  config.policy = policy;
  return config;
}

awaitable<core::Result<PeerConnectionPtr>> build_peer_connection(
    rtc::PeerFactory make_peer, std::vector<StackIceServer> signalled, rtc::IcePolicy policy) {
  const auto config = peer_config(std::move(signalled), policy);
  // Building looks server names up, which may take a while: not on the caller's executor.
  const auto build = [&config, &make_peer] { return make_peer(config); };
  co_return co_await core::run_blocking(build);
}

awaitable<core::Result<std::string>> gathered_local_sdp(PeerConnectionPtr pc) {
  auto gathering = rtc::async_gathering_complete(pc);
  if (!co_await std::move(gathering)) co_return core::Error("sin SDP local");
  auto description = pc->local_description();
  if (!description) co_return core::Error("sin SDP local");
  co_return std::move(description->sdp);
}

core::TaskFailure end_session_of(const PeerConnectionPtr& peer) {
  return [weak = std::weak_ptr<rtc::PeerConnection>(peer)] {
    if (auto live = weak.lock()) live->close();
  };
}

}  // namespace tervol::session
