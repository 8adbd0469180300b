#include "platform/rtc_stack/transport.hpp"

namespace tervol::rtc_stack {

std::string_view to_string(TransportState state) {
  switch (state) {
    case TransportState::connecting: return "connecting";
    case TransportState::connected: return "connected";
    case TransportState::failed: return "failed";
    case TransportState::closed: return "closed";
  }
  return "?";
}

}  // namespace tervol::rtc_stack
