#pragma once
// Bounded waits on a condition: what a test does instead of sleeping for a while and hoping the
// thing it checks has happened by then. Each polls every millisecond and gives up at its limit.

#include <chrono>
#include <functional>
#include <thread>

#include "core/asio.hpp"

namespace tervol::test {

// Blocks the calling thread until `done()` holds or `limit` has passed; the last answer.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The same inside a coroutine, without blocking its thread. Cancellable, so it can be one branch
// of `a || b`: "b ends once the state shows that a is parked". Called inside a co_await
// expression, `done` should capture by reference (see core/asio.hpp).
inline awaitable<bool> eventually(std::function<bool()> done,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return done();
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(use_awaitable);
  }
  co_return true;
}

}  // namespace tervol::test
