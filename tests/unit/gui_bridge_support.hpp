#pragma once
// The window's side of the bridge in these tests: a GuiState on a runtime of its own, whose
// repaint requests wake the test, and a log of every UiEvent taken from its queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "gui/connecting.hpp"
#include "gui/sharing.hpp"
#include "gui/window_control.hpp"

namespace tervol::gui::bridge_test {

using namespace std::chrono_literals;

// Every wait of these tests is on an event and bounded by this.
inline constexpr std::chrono::milliseconds event_limit = 5s;

// Rung by the queue's repaint requests.
struct Bell {
  std::mutex mutex;
  std::condition_variable rung;
  std::uint64_t rings = 0;
  void ring() {
    {
      std::lock_guard lock(mutex);
      ++rings;
    }
    rung.notify_all();
  }
};

class TestWindow {
 public:
  explicit TestWindow(std::string server)
      : bell_(std::make_shared<Bell>()),
        state(UiEventQueue(RepaintHandle([bell = bell_](RepaintHandle::Clock::time_point) { bell->ring(); }))) {
    state.runtime = pool_.get_executor();
    state.config.server = std::move(server);
    state.host_stop_flag = std::make_shared<std::atomic<bool>>(false);
    state.control_allowed = std::make_shared<std::atomic<bool>>(true);
    state.clipboard_allowed = std::make_shared<std::atomic<bool>>(true);
    state.host_files = remote::new_file_transfers(true, push_file_event(state.ui_events));
    state.backends.host_retry_delay = 20ms;
  }
  // Every task is told to stop and has ended before the state goes.
  ~TestWindow() {
    stop_sharing(state);
    end_connection(state);
    pool_.join();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Takes the queued events into the log until `done(log)` holds: false when it did not within
  // the limit.
  bool wait(const std::function<bool(const std::vector<UiEvent>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + event_limit;
    for (;;) {
      std::uint64_t rings = 0;
      {
        std::lock_guard lock(bell_->mutex);
        rings = bell_->rings;
      }
      for (auto& event : state.ui_events.take_all()) log.push_back(std::move(event));
      if (done(log)) return true;
      std::unique_lock lock(bell_->mutex);
      if (!bell_->rung.wait_until(lock, deadline, [&] { return bell_->rings != rings; })) return done(log);
    }
  }

 private:
  asio::thread_pool pool_{2};
  std::shared_ptr<Bell> bell_;

 public:
  GuiState state;
  std::vector<UiEvent> log;  // every event taken so far, in arrival order
};

// A window that draws nothing: what the events ask of it is forgotten.
class NoWindow final : public WindowControl {
 public:
  std::vector<std::filesystem::path> take_dropped() override { return {}; }
  void request_inner_size(int, int) override {}
  void set_fullscreen(bool) override {}
  void repaint_after(std::chrono::milliseconds) override {}
  void show_crosshair() override {}
  const platform::window::FrameInput& frame_input() const override { return input_; }

 private:
  platform::window::FrameInput input_;
};

// How many events of type E in `log` satisfy `pred`.
template <class E>
std::size_t count_of(const std::vector<UiEvent>& log, const std::function<bool(const E&)>& pred = nullptr) {
  std::size_t n = 0;
  for (const auto& event : log) {
    if (const auto* e = std::get_if<E>(&event); e && (!pred || pred(*e))) ++n;
  }
  return n;
}

}  // namespace tervol::gui::bridge_test
