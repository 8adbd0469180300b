#include "core/strand.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace {

using namespace tervol;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Strand = asio::strand<asio::any_io_executor>;

// Runs `body` on a strand (`caller`) of a four-thread pool, so that the caller and the strand it
// calls onto really run in parallel; fails the test if it does not finish within 60 s or throws.
void run_on_pool(const std::function<awaitable<void>(asio::any_io_executor pool, Strand caller)>& body) {
  asio::thread_pool pool(4);
  std::promise<void> done;
  auto finished = done.get_future();
  Strand caller = asio::make_strand(asio::any_io_executor(pool.get_executor()));
  asio::co_spawn(caller, body(pool.get_executor(), caller), [&done](std::exception_ptr failure) {
    if (failure) {
      done.set_exception(failure);
    } else {
      done.set_value();
    }
  });
  if (finished.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the caller did not finish";
    std::abort();  // the coroutine still references this frame
  }
  pool.join();
  finished.get();
}

awaitable<int> answer_on(Strand strand) {
  EXPECT_TRUE(strand.running_in_this_thread());
  co_return 42;
}

awaitable<void> nothing_on(Strand strand, bool& ran) {
  ran = strand.running_in_this_thread();
  co_return;
}

awaitable<int> fail_on(Strand) {
  throw std::runtime_error("failed on the strand");
  co_return 0;
}

// Waits for ever on the strand; records how the wait ended.
awaitable<int> wait_on(Strand strand, std::atomic<bool>& cancelled) {
  asio::steady_timer never(strand, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await never.async_wait(asio::redirect_error(use_awaitable, ec));
  cancelled = ec == asio::error::operation_aborted;
  co_return 0;
}

// Some hops on the executor it runs on, then `value`.
awaitable<int> hops(int count, int value) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < count; ++i) co_await asio::post(ex, use_awaitable);
  co_return value;
}

awaitable<void> hops_then_nothing(int count) { co_await hops(count, 0); }

TEST(OnStrand, DeliversTheResultOnTheCallersExecutor) {
  run_on_pool([](asio::any_io_executor pool, Strand caller) -> awaitable<void> {
    Strand strand = asio::make_strand(pool);
    EXPECT_EQ(co_await core::on_strand(strand, answer_on(strand)), 42);
    EXPECT_TRUE(caller.running_in_this_thread());

    bool ran = false;
    co_await core::on_strand(strand, nothing_on(strand, ran));
    EXPECT_TRUE(ran);

    bool failed = false;
    try {
      co_await core::on_strand(strand, fail_on(strand));
    } catch (const std::runtime_error&) {
      failed = true;
    }
    EXPECT_TRUE(failed);

    EXPECT_EQ(co_await core::on_new_strand(hops(3, 7)), 7);
  });
}

TEST(OnStrand, CancellationReachesTheOp) {
  run_on_pool([](asio::any_io_executor pool, Strand) -> awaitable<void> {
    Strand strand = asio::make_strand(pool);
    std::atomic<bool> cancelled{false};
    auto outcome = co_await (core::on_strand(strand, wait_on(strand, cancelled)) || hops(1, 0));
    EXPECT_EQ(outcome.index(), 1u);
    // `||` waits for the loser: the op has ended, through the cancellation.
    EXPECT_TRUE(cancelled);
  });
}

TEST(OnStrand, CallerCancelledWhileTheOpRunsEndsCleanly) {
  // The op and the branch racing it finish close together on different threads, so the caller's
  // cancellation arrives before, during and after the op's end. Every round must end with the
  // op's own result or with the op abandoned.
  run_on_pool([](asio::any_io_executor pool, Strand) -> awaitable<void> {
    Strand strand = asio::make_strand(pool);
    for (int round = 0; round < 2000; ++round) {
      const int op_hops = round % 5;
      const int rival_hops = (round / 5) % 5;
      auto outcome = co_await (core::on_strand(strand, hops(op_hops, round)) || hops(rival_hops, -1));
      if (outcome.index() == 0) {
        EXPECT_EQ(std::get<0>(outcome), round);
      }
      co_await (core::on_strand(strand, hops_then_nothing(op_hops)) || hops_then_nothing(rival_hops));
    }
  });
}

TEST(RuntimeExecutor, UnwrapsEveryStrandDownToTheRuntime) {
  // A strand made over another strand is serialised with it; whatever wraps the runtime's own
  // executor, connections must get their strands from the runtime beneath.
  asio::io_context io;
  const asio::any_io_executor plain = io.get_executor();
  const asio::any_io_executor once = asio::make_strand(io);
  const asio::any_io_executor twice = asio::make_strand(once);
  const asio::any_io_executor thrice = asio::make_strand(twice);
  for (const auto& executor : {plain, once, twice, thrice}) {
    const auto inner = core::runtime_executor(executor);
    EXPECT_NE(inner.target<asio::io_context::executor_type>(), nullptr);
    EXPECT_TRUE(inner == plain);
  }
}

}  // namespace
