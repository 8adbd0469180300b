#include "core/async.hpp"
#include "core/queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tervol;
using namespace boost::asio::experimental::awaitable_operators;
using core::Kick;
using core::StopSignal;
using test::eventually;

// ASSERT_* cannot be used inside a coroutine (it returns): this fails the test and co_returns.
#define CO_ASSERT_EQ(a, b)                                \
  do {                                                    \
    if (!((a) == (b))) {                                  \
      ADD_FAILURE() << #a " != " #b;                      \
      co_return;                                          \
    }                                                     \
  } while (0)

using Body = std::function<awaitable<void>(asio::io_context&, asio::any_io_executor)>;

// Runs `body` on a strand of an io_context served by three threads; fails the test if it does not
// finish within 20 s or throws. The context is not stopped when the body ends but runs out of
// work: a thread of the blocking pool may still be inside its post to the context then.
void run_async(const Body& body) {
  asio::io_context ctx;
  asio::any_io_executor strand = asio::make_strand(ctx);
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  asio::co_spawn(strand, body(ctx, strand), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ctx.run_for(20s); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(finished) << "timed out";
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << "exception: " << e.what();
    }
  }
}

awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_awaitable);
}

// Ends once `count()` waits are parked: raced against a wait, it wins only when that wait did
// not end at once. `count` should capture by reference: it is built inside the caller's co_await
// (see core/asio.hpp).
template <class Count>
awaitable<bool> parked(Count count, std::size_t n = 1) {
  auto reached = eventually([count, n] { return count() >= n; });
  co_return co_await std::move(reached);
}

// The same from a plain thread: blocks until `count()` waits are parked (at most 10 s).
template <class Count>
void block_until_parked(Count count, std::size_t n = 1) {
  EXPECT_TRUE(test::wait_until([&] { return count() >= n; }));
}

// Spawns `task` on its own strand; `done` counts completions.
void spawn_counted(asio::io_context& ctx, awaitable<void> task, std::atomic<int>& done) {
  asio::co_spawn(asio::make_strand(ctx), std::move(task), [&done](std::exception_ptr e) {
    if (!e) ++done;
  });
}

TEST(Async, StopLatchedAndWakesAll) {
  run_async([](asio::io_context& ctx, asio::any_io_executor) -> awaitable<void> {
    StopSignal stop;
    EXPECT_FALSE(stop.is_set());
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) spawn_counted(ctx, stop.wait(), woken);
    auto four_parked = parked([&stop] { return stop.waiting(); }, 4);
    EXPECT_TRUE(co_await std::move(four_parked));
    EXPECT_EQ(woken.load(), 0);
    std::thread([stop] { stop.notify(); }).join();  // from a thread outside Asio
    EXPECT_TRUE(co_await eventually([&] { return woken.load() == 4; }));
    EXPECT_TRUE(stop.is_set());
    // Latched: later waits end at once, as often as asked.
    for (int i = 0; i < 3; ++i) {
      auto r = co_await (stop.wait() || sleep_for(10s));
      EXPECT_EQ(r.index(), 0u);
    }
  });
}

TEST(Async, StopWaitAsBranchOfOr) {
  run_async([](asio::io_context&, asio::any_io_executor) -> awaitable<void> {
    StopSignal stop;
    // The other branch wins: the wait is cancelled and leaves nothing behind.
    for (int i = 0; i < 20; ++i) {
      auto r = co_await (stop.wait() || sleep_for(1ms));
      EXPECT_EQ(r.index(), 1u);
    }
    EXPECT_EQ(stop.waiting(), 0u);
    // The signal wins, given from another thread while the wait is parked.
    std::thread notifier([stop] {
      block_until_parked([stop] { return stop.waiting(); });
      stop.notify();
    });
    auto r = co_await (stop.wait() || sleep_for(10s));
    notifier.join();
    EXPECT_EQ(r.index(), 0u);
  });
}

TEST(Async, KickKeepsOnePermit) {
  run_async([](asio::io_context&, asio::any_io_executor) -> awaitable<void> {
    Kick kick;
    const auto waiting = [&kick] { return kick.waiting(); };
    // No kick yet: the wait parks.
    auto r0 = co_await (kick.wait() || parked(waiting));
    EXPECT_EQ(r0.index(), 1u);
    // Kicks with nobody waiting: one permit, however many; each one counted.
    EXPECT_EQ(kick.given(), 0u);
    kick.notify();
    kick.notify();
    kick.notify();
    EXPECT_EQ(kick.given(), 3u);
    auto r1 = co_await (kick.wait() || sleep_for(10s));
    EXPECT_EQ(r1.index(), 0u);
    auto r2 = co_await (kick.wait() || parked(waiting));
    EXPECT_EQ(r2.index(), 1u);
  });
}

TEST(Async, KickWakesOneWaiter) {
  run_async([](asio::io_context& ctx, asio::any_io_executor) -> awaitable<void> {
    Kick kick;
    const auto waiting = [&kick] { return kick.waiting(); };
    std::atomic<int> woken{0};
    spawn_counted(ctx, kick.wait(), woken);
    spawn_counted(ctx, kick.wait(), woken);
    auto both_parked = parked(waiting, 2);
    EXPECT_TRUE(co_await std::move(both_parked));
    std::thread([kick] { kick.notify(); }).join();
    EXPECT_TRUE(co_await eventually([&] { return woken.load() == 1; }));
    // The kick went to one waiter and was not kept: the other one is still parked.
    EXPECT_EQ(kick.waiting(), 1u);
    EXPECT_EQ(woken.load(), 1);
    kick.notify();
    EXPECT_TRUE(co_await eventually([&] { return woken.load() == 2; }));
    // Both waiters took the kicks: nothing is left over.
    auto r = co_await (kick.wait() || parked(waiting));
    EXPECT_EQ(r.index(), 1u);
  });
}

TEST(Async, QueueDeliversAllThenCloses) {
  run_async([](asio::io_context&, asio::any_io_executor) -> awaitable<void> {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Room for everything: the producers may be done before the receiver takes anything.
    auto [tx, rx] = core::make_queue<std::string>({.items = kThreads * kEach}, core::Overflow::reject);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([t, sender = tx] {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(sender.send(std::to_string(t) + ":" + std::to_string(i)));
        }
      });  // each thread's copy is dropped when it ends
    }
    tx.reset();
    std::vector<int> next(kThreads, 0);
    int received = 0;
    for (;;) {
      auto item = co_await rx.recv();
      if (!item) break;
      const auto colon = item->find(':');
      const int t = std::stoi(item->substr(0, colon));
      EXPECT_EQ(std::stoi(item->substr(colon + 1)), next[t]);  // each sender's order is kept
      ++next[t];
      ++received;
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(received, kThreads * kEach);
    EXPECT_FALSE(co_await rx.recv());  // stays closed
  });
}

TEST(Async, QueueWaitsForItems) {
  run_async([](asio::io_context&, asio::any_io_executor) -> awaitable<void> {
    auto [tx, rx] = core::make_queue<int>({.items = 8}, core::Overflow::reject);
    // By reference: a copy of the sender would keep the queue open.
    const auto waiting = [&tx = tx] { return tx.receiver_waiting() ? 1u : 0u; };
    EXPECT_FALSE(rx.try_recv());
    auto r0 = co_await (rx.recv() || parked(waiting));
    EXPECT_EQ(r0.index(), 1u);  // empty and open: still waiting
    std::thread sender([tx = tx] {
      block_until_parked([&tx] { return tx.receiver_waiting() ? 1u : 0u; });
      tx.send(7);
    });
    auto r1 = co_await (rx.recv() || sleep_for(10s));
    sender.join();
    CO_ASSERT_EQ(r1.index(), 0u);
    EXPECT_EQ(std::get<0>(r1), std::optional<int>(7));
    tx.send(8);
    EXPECT_EQ(rx.try_recv(), std::optional<int>(8));
    // A parked receiver learns of the close.
    std::thread closer([tx = std::move(tx)]() mutable {
      block_until_parked([&tx] { return tx.receiver_waiting() ? 1u : 0u; });
      tx.reset();
    });
    auto r2 = co_await (rx.recv() || sleep_for(10s));
    closer.join();
    CO_ASSERT_EQ(r2.index(), 0u);
    EXPECT_EQ(std::get<0>(r2), std::nullopt);
  });
}

TEST(Async, QueueSendAfterReceiverGone) {
  auto [tx, rx] = core::make_queue<int>({.items = 8}, core::Overflow::reject);
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
  auto copy = tx;
  EXPECT_FALSE(copy.send(3));
}

TEST(Async, Watch) {
  run_async([](asio::io_context&, asio::any_io_executor) -> awaitable<void> {
    auto [tx, rx] = core::make_watch<int>(1);
    const auto waiting = [&tx = tx] { return tx.waiting(); };
    EXPECT_EQ(rx.get(), 1);
    auto r0 = co_await (rx.changed() || parked(waiting));
    EXPECT_EQ(r0.index(), 1u);  // the initial value counts as seen
    tx.send(2);
    tx.send(3);
    auto copy = rx;  // starts with the same unseen change
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.get(), 3);
    auto r1 = co_await (rx.changed() || parked(waiting));
    EXPECT_EQ(r1.index(), 1u);  // both sends were one change for this receiver
    EXPECT_TRUE(co_await copy.changed());

    std::thread writer([tx = std::move(tx)]() mutable {
      block_until_parked([&tx] { return tx.waiting(); });
      tx.send(4);
      tx.reset();
    });
    auto r2 = co_await (rx.changed() || sleep_for(10s));
    CO_ASSERT_EQ(r2.index(), 0u);
    EXPECT_TRUE(std::get<0>(r2));
    EXPECT_EQ(rx.get(), 4);
    writer.join();
    EXPECT_FALSE(co_await rx.changed());  // sender gone, nothing unseen
    EXPECT_TRUE(co_await copy.changed());  // the copy had not seen 4 yet
    EXPECT_FALSE(co_await copy.changed());
    EXPECT_EQ(copy.get(), 4);
  });
}

TEST(Async, RunBlockingResumesOnCaller) {
  run_async([](asio::io_context&, asio::any_io_executor strand) -> awaitable<void> {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    int v = co_await core::run_blocking([&] {
      worker = std::this_thread::get_id();
      return 41 + 1;
    });
    EXPECT_EQ(v, 42);
    EXPECT_NE(worker, caller);
    EXPECT_TRUE(asio::strand<asio::io_context::executor_type>(
                    *strand.target<asio::strand<asio::io_context::executor_type>>())
                    .running_in_this_thread());

    bool ran = false;
    co_await core::run_blocking([&] { ran = true; });
    EXPECT_TRUE(ran);

    auto text = co_await core::run_blocking([] { return std::string("hecho"); });
    EXPECT_EQ(text, "hecho");

    bool caught = false;
    try {
      co_await core::run_blocking([]() -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    EXPECT_TRUE(caught);
  });
}

}  // namespace
