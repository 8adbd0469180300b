#include "app/backends.hpp"

#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "platform/x11/x11_input.hpp"
#include "platform/x11/x11_screen_source.hpp"

namespace tervol::app {

rtc::PeerFactory platform_peer_factory() { return rtc_stack::stack_peer_factory(); }

remote::ClipboardPtr platform_clipboard() {
  static const remote::ClipboardPtr clipboard =
      std::make_shared<remote::ClipboardHandle>(platform::x11::make_x11_clipboard());
  return clipboard;
}

session::HostBackends platform_host_backends() {
  return session::HostBackends{
      platform_peer_factory(),
      platform::x11::make_x11_screen_source({}),
      [] { return platform::x11::open_x11_input(); },
      platform_clipboard(),
  };
}

}  // namespace tervol::app
