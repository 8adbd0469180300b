#pragma once
// Naming the route a live peer connection has taken (the clients report it; it sits beside the
// TURN code because "relay" means our TURN server).

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::session {

// "relay (TURN)" when either candidate of the pair is a relay candidate, "directa (P2P)"
// otherwise, "desconocida" without a pair.
[[nodiscard]] std::string route_kind_for(
    const std::optional<rtc::CandidatePair>& pair);

// The route of `pc` now (a snapshot); never fails.
[[nodiscard]] awaitable<std::string> route_kind_text(rtc::PeerConnectionPtr pc);

}  // namespace tervol::session
