#pragma once
// What the program sets on webrtcbin's libnice agent, and the server addresses it hands over
// (internal to the webrtcbin implementation).

#include <optional>
#include <string>

#include "platform/webrtc/gst_support.hpp"

namespace tervol::platform::webrtc::gst {

// A numeric address for `host` (IPv4 preferred), or nothing when it does not resolve. Blocks
// for the lookup. libnice resolves STUN names itself but never finishes gathering when that
// fails (a computer without DNS, a network namespace); handing it numbers avoids that.
[[nodiscard]] std::optional<std::string> numeric_host(const std::string& host);

// Sets up the agent before it gathers: keep-alive connectivity checks (libnice does not notice
// a vanished peer otherwise), no UPnP (its probing costs about 200 ms of gathering), the
// loopback addresses when the computer has no other (libnice never gathers on loopback, so it
// would gather nothing and never finish), and a large receive buffer on the socket of each
// selected pair (a burst of video that overflows the default one stalls the channel for 1 s).
void configure_ice_agent(GObject* agent);

}  // namespace tervol::platform::webrtc::gst
