#pragma once
// What the program sets on webrtcbin's libnice agent, and the server addresses it hands over
// (internal to the webrtcbin implementation).

#include <optional>
#include <string>

#include "platform/rtc_stack/ice_servers.hpp"
#include "platform/webrtc/gst_support.hpp"

namespace tervol::platform::webrtc::gst {

using rtc_stack::numeric_host;

// Sets up the agent before it gathers: keep-alive connectivity checks (libnice does not notice
// a vanished peer otherwise), no UPnP (its probing costs about 200 ms of gathering), the
// loopback addresses when the computer has no other (libnice never gathers on loopback, so it
// would gather nothing and never finish), and a large receive buffer on the socket of each
// selected pair (a burst of video that overflows the default one stalls the channel for 1 s).
void configure_ice_agent(GObject* agent);

}  // namespace tervol::platform::webrtc::gst
