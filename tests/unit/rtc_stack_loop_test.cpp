// The own WebRTC stack's network thread, its timers, and the in-memory link the layers' tests
// run over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "fakes/memory_link.hpp"
#include "platform/rtc_stack/network_loop.hpp"

namespace tervol::rtc_stack {
namespace {

using namespace std::chrono_literals;

TEST(RtcStackLoop, PostedWorkRunsInOrderOnTheLoopThread) {
  NetworkLoop loop;
  std::vector<int> order;
  bool on_thread = true;
  for (int i = 0; i < 100; ++i) {
    loop.post([&, i] {
      on_thread = on_thread && loop.on_loop_thread();
      order.push_back(i);
    });
  }
  loop.run_and_wait([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_thread);
  EXPECT_FALSE(loop.on_loop_thread());
}

TEST(RtcStackLoop, WorkPostedFromTheLoopRunsAfterTheCaller) {
  NetworkLoop loop;
  std::string trace;
  loop.run_and_wait([&] {
    loop.post([&] { trace += "inner "; });
    trace += "outer ";
  });
  loop.run_and_wait([] {});
  EXPECT_EQ(trace, "outer inner ");
}

TEST(RtcStackLoop, TimerFiresOnceAndCanBeRestartedFromItsHandler) {
  NetworkLoop loop;
  std::promise<int> done;
  int fired = 0;
  LoopTimer* timer = nullptr;
  loop.run_and_wait([&] {
    timer = new LoopTimer(loop);
    timer->start(1ms, [&] {
      if (++fired < 3) {
        timer->start(1ms, [&] {
          ++fired;
          timer->start(1ms, [&] { done.set_value(++fired); });
        });
      }
    });
  });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), 3);
  loop.run_and_wait([&] {
    EXPECT_FALSE(timer->pending());
    delete timer;
  });
}

TEST(RtcStackLoop, CancelledAndDestroyedTimersNeverFire) {
  NetworkLoop loop;
  std::atomic<int> fired{0};
  loop.run_and_wait([&] {
    LoopTimer cancelled(loop);
    cancelled.start(1ms, [&] { ++fired; });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    auto* destroyed = new LoopTimer(loop);
    destroyed->start(1ms, [&] { ++fired; });
    delete destroyed;
  });
  LoopTimer* witness = nullptr;
  std::promise<void> later;
  loop.run_and_wait([&] {
    witness = new LoopTimer(loop);
    witness->start(20ms, [&] { later.set_value(); });
  });
  ASSERT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fired.load(), 0);
  loop.run_and_wait([&] { delete witness; });
}

TEST(RtcStackLoop, DestroyingTheLoopReleasesEveryPostedWork) {
  auto alive = std::make_shared<int>(0);
  {
    NetworkLoop loop;
    for (int i = 0; i < 50; ++i) loop.post([alive] {});
  }
  EXPECT_EQ(alive.use_count(), 1);
}

TEST(MemoryLinkTest, CarriesPacketsBothWaysAndCanLoseOrCutThem) {
  NetworkLoop loop;
  test::MemoryLink::Pair pair;
  std::vector<std::string> at_a, at_b;
  loop.run_and_wait([&] {
    pair = test::MemoryLink::make_pair(loop);
    pair.a->on_receive([&](Bytes p) { at_a.emplace_back(p.begin(), p.end()); });
    pair.b->on_receive([&](Bytes p) { at_b.emplace_back(p.begin(), p.end()); });
  });
  auto bytes = [](const std::string& s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  loop.run_and_wait([&] {
    EXPECT_EQ(pair.a->state(), TransportState::connected);
    EXPECT_TRUE(pair.a->send(bytes("one")));
    EXPECT_TRUE(pair.b->send(bytes("two")));
    pair.a->set_loss([](Bytes p) { return p.size() == 4; });
    EXPECT_TRUE(pair.a->send(bytes("lost")));
    EXPECT_TRUE(pair.a->send(bytes("three")));
  });
  loop.run_and_wait([&] {
    pair.a->cut();
    EXPECT_TRUE(pair.b->send(bytes("gone")));
  });
  loop.run_and_wait([&] { pair = {}; });
  EXPECT_EQ(at_b, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(at_a, (std::vector<std::string>{"two"}));
}

}  // namespace
}  // namespace tervol::rtc_stack
