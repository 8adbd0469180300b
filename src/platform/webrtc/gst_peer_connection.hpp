#pragma once
// The peer connection over GStreamer 1.22 webrtcbin with libnice.

#include "core/error.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::platform::webrtc {

// Validates the ICE servers (each URL must parse; a TURN URL needs a username, a credential and
// the password kind), applies the first STUN URL, every TURN URL and the policy. Blocks while
// server names are looked up (a name that does not resolve leaves its server out): call it off
// any event loop. Fits rtc::PeerFactory.
[[nodiscard]] core::Result<rtc::PeerConnectionPtr> create_peer_connection(
    const rtc::PeerConfig& config);

}  // namespace tervol::platform::webrtc
