#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <variant>

#include "core/async.hpp"
#include "core/queue.hpp"
#include "session/first_ready.hpp"

namespace {

using namespace tervol;
using namespace std::chrono_literals;

struct Kicked {};
struct Item {
  int value = 0;
};
struct Never {};
using Event = std::variant<std::monostate, Kicked, Item, Never>;

// More than any test here ever leaves queued.
constexpr core::QueueCapacity<int> kRoomy{.items = 1024};

awaitable<Event> kicked(core::Kick kick) {
  co_await kick.wait();
  co_return Kicked{};
}

awaitable<Event> item(core::QueueReceiver<int>& queue) {
  auto value = co_await queue.recv();
  co_return Item{value.value_or(-1)};
}

awaitable<Event> never(core::StopSignal stop) {
  co_await stop.wait();
  co_return Never{};
}

awaitable<Event> broken() {
  throw std::runtime_error("broken source");
  co_return Never{};
}

template <class Body>
void run(Body body) {
  asio::io_context io;
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    finished = true;
    failure = e;
  });
  io.run_for(10s);
  ASSERT_TRUE(finished);
  if (failure) std::rethrow_exception(failure);
}

TEST(FirstReady, EverySourceThatIsReadyComesBack) {
  // A single-permit wake and a queue item that are both ready: neither may be lost to the
  // cancellation of the loser.
  core::Kick kick;
  auto [sender, receiver] = core::make_queue<int>(kRoomy, core::Overflow::reject);
  run([&]() -> awaitable<void> {
    for (int round = 0; round < 50; ++round) {
      kick.notify();
      sender.send(round);
      std::vector<awaitable<Event>> sources;
      sources.push_back(kicked(kick));
      sources.push_back(item(receiver));
      auto ready = co_await session::first_ready(std::move(sources));
      int kicks = 0, items = 0;
      for (auto& event : ready) {
        kicks += std::holds_alternative<Kicked>(event);
        if (auto* i = std::get_if<Item>(&event)) {
          ++items;
          EXPECT_EQ(i->value, round);
        }
      }
      // What did not come back is still there for the next wait.
      if (kicks == 0) {
        std::vector<awaitable<Event>> again;
        again.push_back(kicked(kick));
        kicks += (co_await session::first_ready(std::move(again))).size();
      }
      if (items == 0) items += receiver.try_recv() ? 1 : 0;
      EXPECT_EQ(kicks, 1);
      EXPECT_EQ(items, 1);
      EXPECT_FALSE(receiver.try_recv());
    }
  });
}

TEST(FirstReady, StartsAtEverySourceInTurn) {
  // Two sources that are always ready: the one started first is reported first, and over many
  // waits each of them gets to be first.
  auto [first_sender, first] = core::make_queue<int>(kRoomy, core::Overflow::reject);
  auto [second_sender, second] = core::make_queue<int>(kRoomy, core::Overflow::reject);
  int first_led = 0, second_led = 0;
  run([&]() -> awaitable<void> {
    for (int round = 0; round < 200; ++round) {
      first_sender.send(1);
      second_sender.send(2);
      std::vector<awaitable<Event>> sources;
      sources.push_back(item(first));
      sources.push_back(never(core::StopSignal{}));
      sources.push_back(item(second));
      auto ready = co_await session::first_ready(std::move(sources));
      EXPECT_FALSE(ready.empty());
      if (!ready.empty()) {
        const int leader = std::get<Item>(ready.front()).value;
        first_led += leader == 1;
        second_led += leader == 2;
      }
      while (first.try_recv()) {
      }
      while (second.try_recv()) {
      }
    }
  });
  EXPECT_GT(first_led, 0);
  EXPECT_GT(second_led, 0);
}

TEST(FirstReady, LosersAreCancelledAndFailuresRethrown) {
  run([&]() -> awaitable<void> {
    core::Kick kick;
    kick.notify();
    std::vector<awaitable<Event>> sources;
    sources.push_back(never(core::StopSignal{}));
    sources.push_back(kicked(kick));
    auto ready = co_await session::first_ready(std::move(sources));
    EXPECT_EQ(ready.size(), 1u);
    EXPECT_TRUE(!ready.empty() && std::holds_alternative<Kicked>(ready.front()));
  });
  EXPECT_THROW(run([&]() -> awaitable<void> {
                 std::vector<awaitable<Event>> sources;
                 sources.push_back(never(core::StopSignal{}));
                 sources.push_back(broken());
                 co_await session::first_ready(std::move(sources));
               }),
               std::runtime_error);
}

}  // namespace
