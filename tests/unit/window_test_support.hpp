#pragma once
// A real window on a private Xvfb, focused, with helpers that pump its frames until the input a
// test is waiting for has been recorded (bounded in time).

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/window/window.hpp"
#include "support/gl_driver_pin.hpp"
#include "support/process_run.hpp"
#include "support/xvfb.hpp"

namespace tervol::gui_test {

using platform::window::FrameInput;
using platform::window::Window;
namespace record = platform::window::record;

class WindowOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new test::XvfbServer("1280x800", {}); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    auto opened = Window::open({.title = "Tervol Link",
                                .app_id = "tervol-link",
                                .width = 760,
                                .height = 620,
                                .min_width = 640,
                                .min_height = 480,
                                .icon = std::nullopt});
    ASSERT_TRUE(opened) << opened.error().text();
    window_ = std::move(*opened);
    test::keep_gl_driver_loaded();
  }
  void TearDown() override { window_.reset(); }

  [[nodiscard]] Window* window() const { return window_.get(); }
  [[nodiscard]] static const std::string& display() { return xvfb_->display(); }

  int xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    // `type` reads its text in the locale's encoding: UTF-8 whatever the caller's locale is.
    return test::run_process(args, {"DISPLAY=" + xvfb_->display(), "LC_ALL=C.UTF-8"});
  }

  // One frame: waits at most 50 ms for input, then draws an empty frame.
  FrameInput pump() {
    window_->wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    FrameInput frame = window_->begin_frame();
    window_->end_frame();
    return frame;
  }
  void drain() {
    for (int i = 0; i < 5; ++i) pump();
  }

  // Gives the window the keyboard focus (no window manager runs on the test server).
  bool focus() {
    glfwFocusWindow(window_->handle());
    for (int i = 0; i < 100; ++i) {
      pump();
      if (glfwGetWindowAttrib(window_->handle(), GLFW_FOCUSED) != 0) {
        drain();
        return true;
      }
    }
    return false;
  }

  // Frames pumped until `done(frames so far)` holds, at most 5 s.
  template <class Done>
  std::vector<FrameInput> frames_until(Done done) {
    std::vector<FrameInput> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(frames) && std::chrono::steady_clock::now() < deadline) frames.push_back(pump());
    return frames;
  }

  // The first `count` key records, across as many frames as they take.
  std::vector<record::Key> collect_keys(std::size_t count) {
    std::vector<record::Key> keys;
    frames_until([&](const std::vector<FrameInput>& frames) {
      keys.clear();
      for (const auto& frame : frames) {
        for (const auto& event : frame.events) {
          if (const auto* key = std::get_if<record::Key>(&event)) keys.push_back(*key);
        }
      }
      return keys.size() >= count;
    });
    return keys;
  }

 private:
  static test::XvfbServer* xvfb_;
  std::unique_ptr<Window> window_;
};

inline test::XvfbServer* WindowOnXvfb::xvfb_ = nullptr;

}  // namespace tervol::gui_test
