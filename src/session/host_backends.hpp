#pragma once
// The platform facilities a session flow runs on, handed in by the front end that builds them
// (the X11 and WebRTC implementations in the program, loopback twins in tests).

#include <memory>

#include "remote/clipboard/clipboard.hpp"
#include "remote/input/control.hpp"
#include "remote/screens/screen_source.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::session {

struct HostBackends {
  rtc::PeerFactory make_peer;
  std::shared_ptr<remote::ScreenSource> screens;  // enumerated per session, off the flow's thread
  remote::BackendFactory make_input;              // one injector per "input" channel
  remote::ClipboardPtr clipboard;                 // the process's clipboard; none: no exchange
};

}  // namespace tervol::session
