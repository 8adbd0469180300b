#pragma once
// Whether a connected peer has fallen silent (internal to the webrtcbin implementation).
//
// libnice checks the selected pair only every 25 s and gives up after as long again, so a peer
// that vanishes is seen after about 50 s. A browser sends checks every few seconds and reports
// "disconnected" a few seconds after the last answer. The stack cannot be made to check more
// often, so the connection's own traffic stands in for the checks: every message sent must be
// acknowledged by the peer (SCTP answers each one), and a peer that kept up a steady flow of
// packets does not simply stop.

#include <chrono>
#include <optional>

namespace tervol::platform::webrtc {

class PeerLiveness {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Silence after which the peer counts as gone.
    Clock::duration silence = std::chrono::seconds(6);
    // A flow of packets with no gap longer than this is steady...
    Clock::duration steady_gap = std::chrono::seconds(3);
    // ...once it has lasted this long.
    Clock::duration steady_span = std::chrono::seconds(6);
  };

  PeerLiveness() = default;
  explicit PeerLiveness(Limits limits) : limits_(limits) {}

  // A packet arrived from the peer.
  void received(Clock::time_point now);
  // A message was handed to the stack for the peer.
  void sent(Clock::time_point now);
  // True once the peer has failed to answer for `silence` after a message was sent to it, or
  // has been silent for as long after a steady flow.
  [[nodiscard]] bool silent(Clock::time_point now) const;

 private:
  Limits limits_;
  std::optional<Clock::time_point> last_received_;
  std::optional<Clock::time_point> flow_since_;       // start of the current flow of packets
  std::optional<Clock::time_point> unanswered_since_;  // first message sent after the last packet
};

}  // namespace tervol::platform::webrtc
