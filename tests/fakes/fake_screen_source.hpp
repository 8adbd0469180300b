#pragma once
// A screen-capture facility without a display: monitors set by the test, pixels painted by a
// function of desktop coordinates, failures on demand. Thread-safe like the real one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "remote/screens/screen_source.hpp"

namespace tervol::test {

struct FakeScreenState {
  std::vector<remote::MonitorInfo> monitors{};
  std::optional<std::string> list_error{};  // list_monitors() fails with this text
  std::optional<std::string> open_error{};  // open_grabber() fails with this text
  std::optional<std::string> grab_error{};  // grab() fails with this text
  std::size_t stride_padding = 0;         // extra bytes at the end of each grabbed row
  std::chrono::milliseconds open_delay{0};  // open_grabber() takes this long
  // Set: grabbers watch changes and wait through this (given the limit, says whether the screen
  // changed); unset: grabbers do not watch, so captures follow the clock.
  std::function<bool(std::chrono::milliseconds)> wait_for_change{};
  // The pixel at a desktop position as 0x00RRGGBB.
  std::function<std::uint32_t(std::int32_t x, std::int32_t y)> paint =
      [](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x * 7 + y * 13) & 0xFFFFFF); };
};

class FakeScreenSource final : public remote::ScreenSource {
 public:
  explicit FakeScreenSource(FakeScreenState state = {}) : state_(std::move(state)) {}

  template <class F>
  void change(F&& f) {
    std::lock_guard lock(mutex_);
    f(state_);
  }

  std::size_t grabs() const { return grabs_.load(); }
  std::size_t lists() const { return lists_.load(); }
  // Grabbers made and not yet destroyed: a capture thread holds one until it ends.
  std::size_t live_grabbers() const { return live_grabbers_.load(); }

  core::Result<std::vector<remote::MonitorInfo>> list_monitors() override {
    std::lock_guard lock(mutex_);
    ++lists_;
    if (state_.list_error) return core::Error(*state_.list_error);
    return state_.monitors;
  }

  core::Result<std::unique_ptr<remote::ScreenGrabber>> open_grabber() override {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      if (state_.open_error) return core::Error(*state_.open_error);
      delay = state_.open_delay;
    }
    std::this_thread::sleep_for(delay);
    return std::unique_ptr<remote::ScreenGrabber>(std::make_unique<Grabber>(*this));
  }

 private:
  class Grabber final : public remote::ScreenGrabber {
   public:
    explicit Grabber(FakeScreenSource& source) : source_(source) { ++source_.live_grabbers_; }
    ~Grabber() override { --source_.live_grabbers_; }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;
    core::Result<std::vector<remote::MonitorInfo>> list_monitors() override { return source_.list_monitors(); }
    bool watches_changes() const override { return static_cast<bool>(waiter()); }
    bool wait_for_change(std::chrono::milliseconds limit) override {
      auto wait = waiter();
      return !wait || wait(limit);
    }
    core::Result<remote::BgrxView> grab(const remote::ScreenRect& rect) override {
      std::lock_guard lock(source_.mutex_);
      ++source_.grabs_;
      const auto& s = source_.state_;
      if (s.grab_error) return core::Error(*s.grab_error);
      const std::size_t stride = std::size_t{rect.w} * 4 + s.stride_padding;
      pixels_.assign(stride * rect.h, 0xEE);
      for (std::uint32_t y = 0; y < rect.h; ++y) {
        for (std::uint32_t x = 0; x < rect.w; ++x) {
          const std::uint32_t c = s.paint(rect.x + static_cast<std::int32_t>(x), rect.y + static_cast<std::int32_t>(y));
          std::uint8_t* p = &pixels_[y * stride + x * 4];
          p[0] = static_cast<std::uint8_t>(c);
          p[1] = static_cast<std::uint8_t>(c >> 8);
          p[2] = static_cast<std::uint8_t>(c >> 16);
          p[3] = 0;
        }
      }
      return remote::BgrxView{pixels_.data(), rect.w, rect.h, stride, pixels_.size()};
    }

   private:
    // A copy, called outside the lock: the test's waiter may change the state.
    std::function<bool(std::chrono::milliseconds)> waiter() const {
      std::lock_guard lock(source_.mutex_);
      return source_.state_.wait_for_change;
    }

    FakeScreenSource& source_;
    std::vector<std::uint8_t> pixels_;
  };

  mutable std::mutex mutex_;
  FakeScreenState state_;
  std::atomic<std::size_t> grabs_{0};
  std::atomic<std::size_t> lists_{0};
  std::atomic<std::size_t> live_grabbers_{0};
};

// A monitor entry for tables.
inline remote::MonitorInfo fake_monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w,
                                        std::uint32_t h, bool primary = false) {
  remote::MonitorInfo m;
  m.device_name = std::move(name);
  m.x = x;
  m.y = y;
  m.w = w;
  m.h = h;
  m.primary = primary;
  return m;
}

}  // namespace tervol::test
