#include "app/backends.hpp"

#include "platform/webrtc/gst_peer_connection.hpp"
#include "platform/x11/x11_input.hpp"
#include "platform/x11/x11_screen_source.hpp"

namespace tervol::app {

rtc::PeerFactory platform_peer_factory() { return platform::webrtc::create_peer_connection; }

session::HostBackends platform_host_backends() {
  return session::HostBackends{
      platform_peer_factory(),
      platform::x11::make_x11_screen_source({}),
      [] { return platform::x11::open_x11_input(); },
  };
}

}  // namespace tervol::app
