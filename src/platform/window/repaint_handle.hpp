#pragma once
// The window's wake-up from other threads: a task that has something new for the window asks
// for a repaint, and the window's wait ends at once (or at the time asked for). Copies share one
// target; a default-made handle asks nobody. Safe from any thread, never blocks.

#include <chrono>
#include <functional>
#include <memory>

namespace tervol::platform::window {

class RepaintHandle {
 public:
  using Clock = std::chrono::steady_clock;
  // Receives the time by which a repaint is wanted.
  using Request = std::function<void(Clock::time_point)>;

  RepaintHandle() = default;
  explicit RepaintHandle(Request request)
      : request_(std::make_shared<const Request>(std::move(request))) {}

  void request_repaint() const { request_repaint_at(Clock::now()); }
  void request_repaint_after(Clock::duration delay) const { request_repaint_at(Clock::now() + delay); }
  void request_repaint_at(Clock::time_point when) const {
    if (request_ && *request_) (*request_)(when);
  }

 private:
  std::shared_ptr<const Request> request_;
};

}  // namespace tervol::platform::window
