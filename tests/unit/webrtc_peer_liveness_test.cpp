#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webrtc/peer_liveness.hpp"

namespace webrtc = tervol::platform::webrtc;
using namespace std::chrono_literals;

namespace {

// One event in a session's traffic, at a time in milliseconds from the start.
struct Event {
  int ms;
  char kind;  // 'r' packet received, 's' message sent
};

struct Row {
  std::string name;
  std::vector<Event> events;
  int checked_at_ms;
  bool silent;
};

}  // namespace

TEST(PeerLiveness, silence_after_unanswered_sends_or_a_stopped_flow) {
  // Limits: silence 6 s, steady gap 3 s, steady span 6 s (the defaults).
  const std::vector<Row> rows = {
      {"nothing happened", {}, 60000, false},
      {"a quiet peer that was never asked anything", {{0, 'r'}, {500, 'r'}}, 60000, false},
      {"a send answered", {{1000, 's'}, {1030, 'r'}}, 30000, false},
      {"a send unanswered, not yet long", {{0, 'r'}, {1000, 's'}}, 6999, false},
      {"a send unanswered for the limit", {{0, 'r'}, {1000, 's'}}, 7000, true},
      {"the limit counts from the first unanswered send",
       {{0, 'r'}, {1000, 's'}, {5000, 's'}},
       7000,
       true},
      {"an answer resets the count", {{1000, 's'}, {6000, 'r'}, {6500, 's'}}, 12000, false},
      {"a steady flow that stopped",
       {{0, 'r'}, {2000, 'r'}, {4000, 'r'}, {6000, 'r'}},
       12000,
       true},
      {"a steady flow that stopped, not yet long",
       {{0, 'r'}, {2000, 'r'}, {4000, 'r'}, {6000, 'r'}},
       11999,
       false},
      {"a short burst then quiet", {{0, 'r'}, {100, 'r'}, {900, 'r'}}, 60000, false},
      {"gaps too long to be a flow",
       {{0, 'r'}, {4000, 'r'}, {8000, 'r'}, {12000, 'r'}},
       30000,
       false},
      {"a flow starts again after a long gap",
       {{0, 'r'}, {2000, 'r'}, {4000, 'r'}, {6000, 'r'}, {20000, 'r'}, {21000, 'r'}},
       30000,
       false},
  };
  const auto start = webrtc::PeerLiveness::Clock::time_point{} + 1h;
  for (const Row& row : rows) {
    webrtc::PeerLiveness liveness;
    for (const Event& e : row.events) {
      const auto at = start + std::chrono::milliseconds(e.ms);
      if (e.kind == 'r') {
        liveness.received(at);
      } else {
        liveness.sent(at);
      }
    }
    EXPECT_EQ(liveness.silent(start + std::chrono::milliseconds(row.checked_at_ms)), row.silent)
        << row.name;
  }
}
