#pragma once
// The recording InputBackend for tests where another thread injects: every call goes through
// one lock, and a test thread can wait for the calls it expects.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_input_backend.hpp"
#include "remote/input/control.hpp"

namespace tervol::fakes {

struct WatchedInput {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<FakeInputState> state = std::make_shared<FakeInputState>();

  // The calls so far, once `done(calls)` holds or after `limit`.
  std::vector<std::string> wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return done(state->calls); });
    return state->calls;
  }

  // The calls so far, once `count` of them are there or after `limit`.
  std::vector<std::string> wait_for_count(std::size_t count,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_until([count](const auto& calls) { return calls.size() >= count; }, limit);
  }
};

class WatchedInputBackend final : public remote::InputBackend {
 public:
  explicit WatchedInputBackend(std::shared_ptr<WatchedInput> watched)
      : watched_(std::move(watched)), inner_(watched_->state) {}

  core::Result<remote::ScreenRect> primary_screen() override {
    return locked([&] { return inner_.primary_screen(); });
  }
  core::Status move_pointer(std::int32_t x, std::int32_t y) override {
    return locked([&] { return inner_.move_pointer(x, y); });
  }
  core::Status button(std::uint32_t b, bool down) override {
    return locked([&] { return inner_.button(b, down); });
  }
  core::Status wheel(remote::WheelAxis axis, std::int32_t notches) override {
    return locked([&] { return inner_.wheel(axis, notches); });
  }
  std::optional<remote::CharKey> find_character(char32_t c) override {
    return locked([&] { return inner_.find_character(c); });
  }
  core::Status key(std::uint32_t keysym, bool down) override {
    return locked([&] { return inner_.key(keysym, down); });
  }
  core::Status type_character(char32_t c) override {
    return locked([&] { return inner_.type_character(c); });
  }
  std::optional<remote::LateRefusal> end_batch() override {
    return locked([&] { return inner_.end_batch(); });
  }

 private:
  template <class F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard lock(watched_->mutex);
    auto result = f();
    watched_->changed.notify_all();
    return result;
  }

  std::shared_ptr<WatchedInput> watched_;
  FakeInputBackend inner_;
};

// Makes WatchedInputBackends recording into `input`, each only once the gate is open, so a test
// can act while the injector is still being made. The factory holds nothing of this object: the
// thread that calls it may outlive it.
struct GatedInputFactory {
  std::shared_ptr<WatchedInput> input = std::make_shared<WatchedInput>();
  std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);  // calls so far
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();

  ~GatedInputFactory() { open_gate(); }

  [[nodiscard]] remote::BackendFactory factory() const {
    return [input = input, made = made, opened = opened] {
      ++*made;
      opened.wait();
      return core::Result<std::unique_ptr<remote::InputBackend>>(
          std::unique_ptr<remote::InputBackend>(std::make_unique<WatchedInputBackend>(input)));
    };
  }

  void open_gate() {
    if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) gate.set_value();
  }

  // Waits (bounded) until the factory has been called `n` times.
  [[nodiscard]] bool wait_made(int n) const {
    for (int i = 0; i < 2000 && *made < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return *made >= n;
  }
};

}  // namespace tervol::fakes
