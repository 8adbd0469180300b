#include "platform/webrtc/peer_liveness.hpp"

namespace tervol::platform::webrtc {

void PeerLiveness::received(Clock::time_point now) {
  if (!last_received_ || now - *last_received_ > limits_.steady_gap) flow_since_ = now;
  last_received_ = now;
  unanswered_since_.reset();
}

void PeerLiveness::sent(Clock::time_point now) {
  if (!unanswered_since_) unanswered_since_ = now;
}

bool PeerLiveness::silent(Clock::time_point now) const {
  if (unanswered_since_ && now - *unanswered_since_ >= limits_.silence) return true;
  if (!last_received_ || !flow_since_) return false;
  const bool steady = *last_received_ - *flow_since_ >= limits_.steady_span;
  return steady && now - *last_received_ >= limits_.silence;
}

}  // namespace tervol::platform::webrtc
