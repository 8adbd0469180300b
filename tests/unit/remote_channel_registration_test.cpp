// The host's "screens" and "input" channel registrations over in-process channel pairs, with the
// screen and input facilities faked.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_input_backend.hpp"
#include "fakes/fake_screen_source.hpp"
#include "platform/webrtc/loopback_channel.hpp"
#include "remote/input_channel.hpp"
#include "remote/screens_channel.hpp"
#include "support/eventually.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
namespace webrtc = platform::webrtc;
using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

// What arrives at the controller's end.
struct Inbox {
  std::mutex mutex;
  std::vector<std::string> texts;

  explicit Inbox(const webrtc::DataChannelPtr& channel) {
    channel->on_message([this](webrtc::ChannelMessage m) {
      std::lock_guard lock(mutex);
      texts.push_back(std::move(m.data));
    });
  }
  std::vector<std::string> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (texts.size() >= n || std::chrono::steady_clock::now() >= deadline) return texts;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
};

// An executor with a thread of its own for the detached tasks.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
};

std::string list_text(const std::string& screens, int sel) {
  return R"({"screens":[)" + screens + R"(],"sel":)" + std::to_string(sel) + R"(,"t":"list"})";
}
const std::string left = R"({"h":1080,"name":"L","primary":true,"w":1920,"x":0,"y":0})";
const std::string right = R"({"h":1024,"name":"R","primary":false,"w":1280,"x":1920,"y":0})";

TEST(ScreensChannel, ListOnOpenChoicesAndChanges) {
  auto source = std::make_shared<FakeScreenSource>(
      FakeScreenState{.monitors = {fake_monitor("L", 0, 0, 1920, 1080, true),
                                   fake_monitor("R", 1920, 0, 1280, 1024)}});
  auto selection = new_screen_selection(source);
  Loop loop;
  auto pair = webrtc::make_loopback_pair("screens", /*open=*/false);
  Inbox controller(pair.second);
  register_screens_channel(pair.first, selection, loop.io.get_executor());

  pair.control.open();
  EXPECT_EQ(controller.wait_for(1), std::vector<std::string>{list_text(left + "," + right, 0)});

  // A choice is applied and answered; a malformed one is dropped without a reply.
  ASSERT_TRUE(pair.second->send_text(R"({"i":1.0,"t":"sel"})"));
  ASSERT_TRUE(pair.second->send_text(R"({"i":1,"t":"sel"})"));
  ASSERT_TRUE(pair.second->send_text(R"({"i":-3,"t":"sel"})"));
  const auto texts = controller.wait_for(3);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], list_text(left + "," + right, 1));
  EXPECT_EQ(texts[2], list_text(left + "," + right, -1));
  EXPECT_EQ(selected_input_rect(*selection), (ScreenRect{0, 0, 3200, 1080}));
}

TEST(ScreensChannel, WatcherSendsEachChangeUntilTheChannelCloses) {
  auto source = std::make_shared<FakeScreenSource>(
      FakeScreenState{.monitors = {fake_monitor("L", 0, 0, 1920, 1080, true)}});
  auto selection = new_screen_selection(source);
  Loop loop;
  auto pair = webrtc::make_loopback_pair("screens");
  Inbox controller(pair.second);
  std::atomic<bool> ended{false};
  asio::co_spawn(loop.io, send_screen_list_on_open(pair.first, selection, 20ms),
                 [&ended](std::exception_ptr) { ended = true; });
  EXPECT_EQ(controller.wait_for(1).size(), 1u);
  // Unchanged: two more rounds of the watcher, and nothing more is sent.
  const std::size_t lists = source->lists();
  ASSERT_TRUE(test::wait_until([&] { return source->lists() >= lists + 2; }));
  ASSERT_TRUE(pair.control.wait_delivered());
  EXPECT_FALSE(ended);
  EXPECT_EQ(controller.wait_for(1).size(), 1u);

  source->change(
      [](FakeScreenState& s) { s.monitors.push_back(fake_monitor("R", 1920, 0, 1280, 1024)); });
  EXPECT_EQ(controller.wait_for(2).back(), list_text(left + "," + right, 0));

  pair.first->close();
  EXPECT_TRUE(test::wait_until([&] { return ended.load(); }));
}

struct InputFixture {
  std::shared_ptr<fakes::FakeInputState> fake = std::make_shared<fakes::FakeInputState>();
  std::shared_ptr<std::atomic<bool>> allowed = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<ScreenSelection> selection =
      new_screen_selection(std::make_shared<FakeScreenSource>(
          FakeScreenState{.monitors = {fake_monitor("L", 0, 0, 1000, 500, true)}}));
  webrtc::LoopbackPair pair = webrtc::make_loopback_pair("input", /*open=*/false);
  std::atomic<int> made{0};

  std::function<void()> registered() {
    return register_input_channel(pair.first, allowed, selection, [this] {
      ++made;
      return core::Result<std::unique_ptr<InputBackend>>(
          std::unique_ptr<InputBackend>(std::make_unique<fakes::FakeInputBackend>(fake)));
    });
  }
  // Sends one message and waits until it has been handled.
  void send(const std::string& text) {
    ASSERT_TRUE(pair.second->send_text(text));
    ASSERT_TRUE(pair.control.wait_delivered());
  }
  bool saw(const std::string& call) {
    pair.control.wait_delivered();
    return std::find(fake->calls.begin(), fake->calls.end(), call) != fake->calls.end();
  }
  // Opens the channel and waits until its injector is in use: the injector is made on the
  // blocking pool and lands in its slot just after, so a pointer move off the spots the tests
  // use is sent until it shows up.
  void open_and_wait_for_the_injector() {
    pair.control.open();
    ASSERT_TRUE(test::wait_until([&] {
      if (!pair.second->send_text(R"([{"t":"m","x":0.1,"y":0.1}])")) return false;
      return saw("move 100 50");
    }));
    ASSERT_EQ(made, 1);
  }
};

TEST(InputChannel, InjectsOntoTheSelectionAndReleasesAtTheEnd) {
  InputFixture f;
  auto hook = f.registered();
  f.open_and_wait_for_the_injector();

  f.send(R"([{"t":"m","x":0.5,"y":0.5},{"t":"b","b":1,"d":true}])");
  EXPECT_TRUE(f.saw("move 500 250"));
  EXPECT_TRUE(f.saw("button 1 down"));

  // Control switched off: the next message only lets go of what is held.
  f.allowed->store(false);
  f.send(R"([{"t":"b","b":3,"d":true}])");
  EXPECT_TRUE(f.saw("button 1 up"));
  EXPECT_FALSE(f.saw("button 3 down"));

  f.allowed->store(true);
  f.send(R"([{"t":"b","b":2,"d":true}])");
  EXPECT_TRUE(f.saw("button 2 down"));
  hook();
  EXPECT_TRUE(f.saw("button 2 up"));
  hook();                                   // again: nothing left to release
  f.send(R"([{"t":"b","b":1,"d":true}])");  // no injector any more: dropped
  EXPECT_EQ(std::count(f.fake->calls.begin(), f.fake->calls.end(), "button 1 down"), 1);
}

TEST(InputChannel, ClosingTheChannelReleases) {
  InputFixture f;
  auto hook = f.registered();
  f.open_and_wait_for_the_injector();
  f.send(R"([{"t":"b","b":1,"d":true}])");
  ASSERT_TRUE(f.saw("button 1 down"));
  f.pair.second->close();
  EXPECT_TRUE(test::wait_until([&] { return f.saw("button 1 up"); }));
  hook();
}

}  // namespace
}  // namespace tervol::remote
