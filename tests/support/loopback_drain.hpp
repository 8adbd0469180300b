#pragma once
// Lets the in-process loopback's delivery thread run what is queued on it, so
// that a test can stop the executors its handlers post to without a late
// handler finding them gone.

#include <chrono>
#include <future>
#include <memory>

#include "fakes/loopback_delivery.hpp"

namespace tervol::test {

// A few rounds: a delivered task may queue another (a close that reports a
// state change).
inline void drain_loopback_delivery(
    std::chrono::milliseconds per_round = std::chrono::seconds(10)) {
  for (int round = 0; round < 3; ++round) {
    auto done = std::make_shared<std::promise<void>>();
    auto reached = done->get_future();
    rtc::post_loopback_delivery([done] { done->set_value(); });
    if (reached.wait_for(per_round) != std::future_status::ready)
      return;
  }
}

} // namespace tervol::test
