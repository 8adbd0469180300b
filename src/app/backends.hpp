#pragma once
// The one place that picks this platform's implementations: X11 for screens and input, webrtcbin
// for peer connections. Everything below the front ends takes them as interfaces.

#include "rtc/peer_connection.hpp"
#include "session/backends.hpp"

namespace tervol::app {

[[nodiscard]] rtc::PeerFactory platform_peer_factory();
// Screens and input on the display that DISPLAY names.
[[nodiscard]] session::HostBackends platform_host_backends();

}  // namespace tervol::app
