// The window shell on a real X server (Xvfb): it opens with its fonts, a repaint asked for from
// another thread ends its wait, and keys typed with xdotool reach its recorder in order.

#include "platform/window/window.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "gui/input_capture.hpp"
#include "support/process_run.hpp"
#include "support/xvfb.hpp"
#include "window_test_support.hpp"

namespace tervol::platform::window {
namespace {

using namespace std::chrono_literals;
using gui_test::WindowOnXvfb;

TEST_F(WindowOnXvfb, OpensWithItsFonts) {
  ASSERT_TRUE(window());
  const Fonts& fonts = window()->fonts();
  for (ImFont* font : {fonts.body, fonts.small, fonts.strong, fonts.heading, fonts.title, fonts.mono,
                       fonts.mono_password, fonts.mono_id}) {
    EXPECT_NE(font, nullptr);
  }
  EXPECT_GE(window()->content_scale(), 1.0f);
  auto frame = window()->begin_frame();
  window()->end_frame();
  EXPECT_FALSE(window()->should_close());
}

TEST_F(WindowOnXvfb, RepaintFromAnotherThreadEndsTheWait) {
  ASSERT_TRUE(window());
  drain();
  // Asked for one second from now: the wait lasts until then, not forever.
  window()->repaint_handle().request_repaint_after(1s);
  const auto before = std::chrono::steady_clock::now();
  window()->wait();
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);

  std::thread other([handle = window()->repaint_handle()] { handle.request_repaint(); });
  other.join();
  window()->wait();  // returns: the repaint is due (a hang would time the test out)
  SUCCEED();
}

TEST_F(WindowOnXvfb, RecordsKeysInOrder) {
  ASSERT_TRUE(window());
  ASSERT_TRUE(focus());
  ASSERT_EQ(xdotool({"key", "ctrl+c"}), 0);
  auto keys = collect_keys(4);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].key, GLFW_KEY_LEFT_CONTROL);
  EXPECT_TRUE(keys[0].pressed);
  EXPECT_TRUE(keys[0].mods.ctrl);
  EXPECT_EQ(keys[1].key, GLFW_KEY_C);
  EXPECT_EQ(keys[1].keysym, static_cast<std::uint32_t>('c'));
  EXPECT_TRUE(keys[1].pressed);
  EXPECT_TRUE(keys[1].mods.ctrl);
  // xdotool lets Ctrl go before the letter.
  EXPECT_EQ(keys[2].key, GLFW_KEY_LEFT_CONTROL);
  EXPECT_FALSE(keys[2].pressed);
  EXPECT_FALSE(keys[2].mods.ctrl);
  EXPECT_EQ(keys[3].key, GLFW_KEY_C);
  EXPECT_EQ(keys[3].keysym, static_cast<std::uint32_t>('c'));
  EXPECT_FALSE(keys[3].pressed);
}

// What a whole real exchange sends to the host, with the picture covering the window.
class CaptureOnXvfb : public WindowOnXvfb {
 protected:
  std::string captured_until(const std::string& expected) {
    gui::InputCaptureState state;
    std::string sent;
    frames_until([&](const std::vector<FrameInput>& frames) {
      if (!frames.empty()) {
        auto events = gui::collect_input_events(state, frames.back(), {0, 0, 10000, 10000}, true);
        for (const auto& e : events) sent += e.dump() + "\n";
      }
      return sent == expected;
    });
    return sent;
  }
};

TEST_F(CaptureOnXvfb, CtrlCReachesTheHostAsAShortcut) {
  ASSERT_TRUE(window());
  ASSERT_TRUE(focus());
  ASSERT_EQ(xdotool({"key", "ctrl+c"}), 0);
  const std::string expected =
      "{\"d\":true,\"k\":\"Control\",\"t\":\"k\"}\n"
      "{\"d\":true,\"k\":\"c\",\"t\":\"k\"}\n"
      "{\"d\":false,\"k\":\"Control\",\"t\":\"k\"}\n"
      "{\"d\":false,\"k\":\"c\",\"t\":\"k\"}\n";
  EXPECT_EQ(captured_until(expected), expected);
}

// The Spanish layout has "ñ" on a key of its own and "€" on AltGr+E.
class SpanishCaptureOnXvfb : public CaptureOnXvfb {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::run_process({"setxkbmap", "-layout", "es"}, {"DISPLAY=" + display()}), 0);
    CaptureOnXvfb::SetUp();
  }
  void TearDown() override {
    CaptureOnXvfb::TearDown();
    test::run_process({"setxkbmap", "-layout", "us"}, {"DISPLAY=" + display()});
  }
};

TEST_F(SpanishCaptureOnXvfb, TypedCharactersOfTheLayoutAndAltGr) {
  ASSERT_TRUE(window());
  ASSERT_TRUE(focus());
  ASSERT_EQ(xdotool({"type", "ñ€"}), 0);
  const std::string expected =
      "{\"d\":true,\"k\":\"ñ\",\"t\":\"k\"}\n"
      "{\"d\":false,\"k\":\"ñ\",\"t\":\"k\"}\n"
      "{\"d\":true,\"k\":\"€\",\"t\":\"k\"}\n"
      "{\"d\":false,\"k\":\"€\",\"t\":\"k\"}\n";
  EXPECT_EQ(captured_until(expected), expected);
}

}  // namespace
}  // namespace tervol::platform::window
