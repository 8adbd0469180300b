#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rtc/async_ops.hpp"
using namespace std::chrono_literals;
using namespace tervol;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Runs `body` as a coroutine on a fresh io_context until it finishes (bounded).
template <class Body>
void run_coroutine(Body body) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, body(io), [&](std::exception_ptr e) {
    finished = true;
    if (e) std::rethrow_exception(e);
  });
  io.run_for(10s);
  ASSERT_TRUE(finished);
  // Ran out of work rather than time: nothing left (a late stack answer included) holds the loop.
  EXPECT_TRUE(io.stopped());
}

// A completion the test fires later, from another thread.
struct Pending {
  std::mutex mu;
  std::function<void(int)> complete;
};

}  // namespace

TEST(AwaitCallback, resumes_on_the_awaiting_executor_with_a_foreign_threads_value) {
  run_coroutine([](asio::io_context& io) -> awaitable<void> {
    const auto loop_thread = std::this_thread::get_id();
    auto answer_later = [](auto complete) {
      std::thread([complete]() mutable {
        std::this_thread::sleep_for(5ms);
        complete(42);
      }).detach();
    };
    const int value = co_await rtc::detail::await_callback<int>(answer_later, -1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    (void)io;
  });
}

TEST(AwaitCallback, cancellation_ends_the_wait_and_a_late_answer_is_dropped) {
  auto pending = std::make_shared<Pending>();
  run_coroutine([pending](asio::io_context& io) -> awaitable<void> {
    auto never_yet = [pending](auto complete) {
      std::lock_guard lock(pending->mu);
      pending->complete = complete;
    };
    asio::steady_timer timer(io, 20ms);
    auto waiting = rtc::detail::await_callback<int>(never_yet, -1);
    auto timeout = timer.async_wait(use_awaitable);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = co_await (std::move(waiting) || std::move(timeout));
    EXPECT_EQ(outcome.index(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  });
  // The stack answers after the awaiting coroutine has gone: nothing happens.
  std::function<void(int)> complete;
  {
    std::lock_guard lock(pending->mu);
    complete = pending->complete;
  }
  ASSERT_TRUE(complete);
  complete(7);
}
