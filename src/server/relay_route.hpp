#pragma once
// Naming the route a live peer connection has taken (the clients report it; it sits beside the
// TURN code because "relay" means our TURN server).

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "platform/webrtc/peer_connection.hpp"

namespace tervol::server {

// "relay (TURN)" when either candidate of the pair is a relay candidate, "directa (P2P)"
// otherwise, "desconocida" without a pair.
[[nodiscard]] std::string route_kind_for(
    const std::optional<platform::webrtc::CandidatePair>& pair);

// The route of `pc` now (a snapshot); never fails.
[[nodiscard]] awaitable<std::string> route_kind_text(platform::webrtc::PeerConnectionPtr pc);

}  // namespace tervol::server
