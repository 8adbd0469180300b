#include "session/relay_route.hpp"

namespace tervol::session {

std::string route_kind_for(const std::optional<rtc::CandidatePair>& pair) {
  if (!pair) return "desconocida";
  if (pair->local_type == "relay" || pair->remote_type == "relay") return "relay (TURN)";
  return "directa (P2P)";
}

awaitable<std::string> route_kind_text(rtc::PeerConnectionPtr pc) {
  // One short query under the ICE agent's lock.
  co_return route_kind_for(pc ? pc->selected_candidate_pair() : std::nullopt);
}

}  // namespace tervol::session
