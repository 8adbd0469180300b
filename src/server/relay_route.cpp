#include "server/relay_route.hpp"

namespace tervol::server {

std::string route_kind_for(const std::optional<platform::webrtc::CandidatePair>& pair) {
  if (!pair) return "desconocida";
  if (pair->local_type == "relay" || pair->remote_type == "relay") return "relay (TURN)";
  return "directa (P2P)";
}

awaitable<std::string> route_kind_text(platform::webrtc::PeerConnectionPtr pc) {
  // One short query under the ICE agent's lock.
  co_return route_kind_for(pc ? pc->selected_candidate_pair() : std::nullopt);
}

}  // namespace tervol::server
