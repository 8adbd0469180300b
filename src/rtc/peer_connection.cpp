#include "rtc/peer_connection.hpp"

namespace tervol::rtc {

std::string_view to_string(PeerState state) {
  switch (state) {
    case PeerState::fresh: return "new";
    case PeerState::connecting: return "connecting";
    case PeerState::connected: return "connected";
    case PeerState::disconnected: return "disconnected";
    case PeerState::failed: return "failed";
    case PeerState::closed: return "closed";
  }
  return "closed";
}

}  // namespace tervol::rtc
