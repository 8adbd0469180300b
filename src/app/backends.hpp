#pragma once
// The one place that picks this platform's implementations: X11 for screens, input and the
// clipboard, the own WebRTC stack for peer connections. Everything below the front ends takes them as
// interfaces.

#include "remote/clipboard/clipboard.hpp"
#include "rtc/peer_connection.hpp"
#include "session/host_backends.hpp"

namespace tervol::app {

[[nodiscard]] rtc::PeerFactory platform_peer_factory();
// The process's one clipboard, on the display that DISPLAY names, made at the first call; its
// thread starts at its first use.
[[nodiscard]] remote::ClipboardPtr platform_clipboard();
// Screens, input and the clipboard on the display that DISPLAY names.
[[nodiscard]] session::HostBackends platform_host_backends();

}  // namespace tervol::app
