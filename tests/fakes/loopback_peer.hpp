#pragma once
// In-process peer connections, for fast tests of the session flows. An offerer and an answerer
// of one LoopbackNetwork find each other through the token their (fake) descriptions carry;
// once the offerer has applied the answer they connect on the loopback's delivery thread, and
// every channel the offerer created before its offer becomes a loopback channel pair whose far
// end is announced, open, to the answerer.
//
// They keep the PeerConnection contract: completions and handlers on the delivery thread, states
// fresh → connecting → connected, then disconnected (the peer closed), failed (the link was
// dropped) and closed last; closing closes the channels first, which the peer sees as
// disconnected; gathering completes on its own after set_local_description.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/peer_connection.hpp"

namespace tervol::rtc {

struct LoopbackRegistry;

// What the connections of one factory do; the defaults behave like a working network.
struct LoopbackBehaviour {
  bool connects = true;  // false: once negotiated, stays connecting
  bool gathers = true;   // false: ICE gathering never completes (until the connection closes)
  // Set: every create_* and set_*_description fails, with this text under the step's headline.
  std::optional<std::string> description_error;
};

class LoopbackNetwork {
 public:
  LoopbackNetwork();
  ~LoopbackNetwork();
  LoopbackNetwork(const LoopbackNetwork&) = delete;
  LoopbackNetwork& operator=(const LoopbackNetwork&) = delete;

  // Connections of this network that behave as `behaviour`.
  [[nodiscard]] PeerFactory factory(LoopbackBehaviour behaviour = {});

  // The configuration of every connection made so far, in order.
  [[nodiscard]] std::vector<PeerConfig> configs() const;

  // Breaks every link between two connections as a network failure would: each end not yet
  // closing reports failed, and every channel of the link closes.
  void drop_all();

 private:
  std::shared_ptr<LoopbackRegistry> registry_;
};

}  // namespace tervol::rtc
