// Both sides' clipboard channels over in-process channel pairs, each side with its own fake
// clipboard: the controller registered as the controller (pushes at the start), the host as the
// host (only records what it held).

#include "remote/clipboard/clip_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/asio.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/loopback_channel.hpp"
#include "remote/clipboard/clip_chunk.hpp"
#include "support/loopback_drain.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
using test::FakeClipboard;

// An executor with a thread of its own for the watchers. It is left to run out: a watcher ends
// after its pause once its channel has closed, and a clipboard read in flight must come back to
// a live watcher.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    test::drain_loopback_delivery();  // loopback handlers queued for this executor
    work.reset();
    thread.join();
  }
};

// Polls `done` every 5 ms for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const ClipSettings FAST{20ms, 40ms};

struct Side {
  std::shared_ptr<FakeClipboard> fake = std::make_shared<FakeClipboard>();
  ClipboardPtr handle = std::make_shared<ClipboardHandle>(fake);
  std::shared_ptr<std::atomic<bool>> allowed = std::make_shared<std::atomic<bool>>(true);

  // Waits until this side's watchers have read the clipboard `n` more times: every poll that
  // would have sent something has had its chance.
  bool polls(std::size_t n) {
    const std::size_t start = fake->reads();
    return eventually([&] { return fake->reads() >= start + n; });
  }
};

struct Session {
  Loop loop;
  Side controller;
  Side host;
  rtc::LoopbackPair clip = rtc::make_loopback_pair("clip", /*open=*/false);
  rtc::LoopbackPair clipimg = rtc::make_loopback_pair("clipimg", /*open=*/false);

  ~Session() {
    for (auto* pair : {&clip, &clipimg}) {
      pair->first->close();
      pair->second->close();
    }
  }

  void start() {
    const auto ex = loop.io.get_executor();
    register_clip_channel(clip.first, controller.handle, controller.allowed, true, ex, FAST);
    register_clipimg_channel(clipimg.first, controller.handle, controller.allowed, true, ex, FAST);
    register_clip_channel(clip.second, host.handle, host.allowed, false, ex, FAST);
    register_clipimg_channel(clipimg.second, host.handle, host.allowed, false, ex, FAST);
    clip.control.open();
    clipimg.control.open();
  }
  void settle() {
    clip.control.wait_delivered();
    clipimg.control.wait_delivered();
  }
};

ClipImage gradient(std::uint32_t w, std::uint32_t h) {
  ClipImage image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h * 4; ++i) image.rgba.push_back(static_cast<char>(i * 13));
  return image;
}

TEST(ClipChannel, TheControllerPushesAtTheStartAndTheHostDoesNot) {
  Session s;
  s.controller.fake->set(std::string("desde el controlador"));
  s.host.fake->set(std::string("del host"));
  s.start();
  ASSERT_TRUE(eventually([&] { return s.host.fake->text() == "desde el controlador"; }));
  // The host's watchers have looked at the received text several times: nothing went back.
  ASSERT_TRUE(s.host.polls(6));
  ASSERT_TRUE(s.controller.polls(6));
  s.settle();
  EXPECT_EQ(s.controller.fake->writes(), 0u);
  EXPECT_EQ(s.host.fake->writes(), 1u);

  // What the host's user copies afterwards goes out.
  s.host.fake->set(std::string("copiado en el host"));
  EXPECT_TRUE(eventually([&] { return s.controller.fake->text() == "copiado en el host"; }));
}

TEST(ClipChannel, SameTextTwiceIsSentOnceAndAgainAfterAnEmptyClipboard) {
  Session s;
  s.start();
  s.controller.fake->set(std::string("A"));
  ASSERT_TRUE(eventually([&] { return s.host.fake->writes() == 1; }));
  s.controller.fake->set(std::string("A"));  // copied again
  ASSERT_TRUE(s.controller.polls(6));
  s.settle();
  EXPECT_EQ(s.host.fake->writes(), 1u);

  s.controller.fake->set(std::monostate{});
  ASSERT_TRUE(s.controller.polls(4));
  s.controller.fake->set(std::string("A"));
  EXPECT_TRUE(eventually([&] { return s.host.fake->writes() == 2; }));
  EXPECT_EQ(s.host.fake->text(), "A");
}

TEST(ClipChannel, TextLimit) {
  Session s;
  s.start();
  const std::string at_limit(clip_text_limit, 'x');
  s.controller.fake->set(at_limit);
  ASSERT_TRUE(eventually([&] { return s.host.fake->text() == at_limit; }));

  s.controller.fake->set(at_limit + "y");
  ASSERT_TRUE(s.controller.polls(6));
  s.settle();
  EXPECT_EQ(s.host.fake->writes(), 1u);
  EXPECT_EQ(s.host.fake->text(), at_limit);

  // The text over the limit counted as an empty clipboard: the same text as before goes again.
  s.controller.fake->set(at_limit);
  EXPECT_TRUE(eventually([&] { return s.host.fake->writes() == 2; }));
}

TEST(ClipChannel, MultiByteTextAcrossPieces) {
  Session s;
  s.start();
  std::string text = "ñ€日本";
  while (text.size() < 40000) text += "ñ€日本 ";
  s.host.fake->set(std::string("baseline"));
  ASSERT_TRUE(s.host.polls(2));
  s.host.fake->set(text);
  EXPECT_TRUE(eventually([&] { return s.controller.fake->text() == text; }));
}

TEST(ClipChannel, ImagesBothWaysWithoutEcho) {
  Session s;
  s.start();
  const ClipImage image = gradient(300, 200);
  s.controller.fake->set(image);
  ASSERT_TRUE(eventually([&] { return s.host.fake->image() == image; }));
  ASSERT_TRUE(s.host.polls(6));
  s.settle();
  EXPECT_EQ(s.controller.fake->writes(), 0u);

  const ClipImage other = gradient(17, 5);
  s.host.fake->set(other);
  ASSERT_TRUE(eventually([&] { return s.controller.fake->image() == other; }));
  ASSERT_TRUE(s.controller.polls(6));
  s.settle();
  EXPECT_EQ(s.host.fake->writes(), 1u);
}

TEST(ClipChannel, NothingIsReadSentOrWrittenWhileNotAllowed) {
  Session s;
  s.host.allowed->store(false);
  s.controller.fake->set(std::string("del controlador"));
  s.host.fake->set(std::string("del host"));
  s.start();
  ASSERT_TRUE(s.controller.polls(6));
  s.settle();
  EXPECT_EQ(s.host.fake->reads(), 0u);
  EXPECT_EQ(s.host.fake->writes(), 0u);

  // Allowed now, the host's first read is still its baseline: not sent.
  s.host.allowed->store(true);
  ASSERT_TRUE(s.host.polls(6));
  s.settle();
  EXPECT_EQ(s.controller.fake->writes(), 0u);
  s.host.fake->set(std::string("nuevo"));
  EXPECT_TRUE(eventually([&] { return s.controller.fake->text() == "nuevo"; }));
}

TEST(ClipChannel, TheControllerReceivesNothingWhileItDisallows) {
  Session s;
  s.controller.allowed->store(false);
  s.controller.fake->set(std::string("del controlador"));
  s.start();
  ASSERT_TRUE(s.host.polls(3));
  s.host.fake->set(std::string("del host"));
  ASSERT_TRUE(s.host.polls(6));
  s.settle();
  EXPECT_EQ(s.controller.fake->reads(), 0u);
  EXPECT_EQ(s.controller.fake->writes(), 0u);
  EXPECT_EQ(s.host.fake->writes(), 0u);
}

TEST(ClipChannel, TheWatcherEndsWhenItsChannelCloses) {
  Side side;
  auto pair = rtc::make_loopback_pair("clip");
  Loop loop;
  side.fake->set(std::string("x"));
  std::atomic<bool> ended{false};
  ClipWatch watch{pair.first, side.handle, side.allowed, std::make_shared<ClipFingerprint>(0), nullptr, true, 10ms, false};
  asio::co_spawn(loop.io, watch_clipboard_text(watch), [&ended](std::exception_ptr) { ended = true; });
  ASSERT_TRUE(side.polls(2));
  pair.first->close();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

}  // namespace
}  // namespace tervol::remote
