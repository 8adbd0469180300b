// The host's "screens" and "input" channel registrations over in-process channel pairs, with the
// screen and input facilities faked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "fakes/watched_input_backend.hpp"
#include "fakes/fake_screen_source.hpp"
#include "fakes/loopback_channel.hpp"
#include "remote/input/input_channel.hpp"
#include "remote/screens/screens_channel.hpp"
#include "support/loopback_drain.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

// What arrives at the controller's end.
struct Inbox {
  std::mutex mutex;
  std::vector<std::string> texts;

  explicit Inbox(const rtc::DataChannelPtr& channel) {
    channel->on_message([this](rtc::ChannelMessage m) {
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
    test::drain_loopback_delivery();  // loopback handlers queued for this executor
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
  auto pair = rtc::make_loopback_pair("screens", /*open=*/false);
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

  // The handlers hold the channel until it closes, as the stack's do.
  pair.first->close();
  EXPECT_TRUE(pair.control.wait_handlers_done(5s));
}

TEST(ScreensChannel, WatcherSendsEachChangeUntilTheChannelCloses) {
  auto source = std::make_shared<FakeScreenSource>(
      FakeScreenState{.monitors = {fake_monitor("L", 0, 0, 1920, 1080, true)}});
  auto selection = new_screen_selection(source);
  Loop loop;
  auto pair = rtc::make_loopback_pair("screens");
  Inbox controller(pair.second);
  std::atomic<bool> ended{false};
  asio::co_spawn(loop.io, send_screen_list_on_open(pair.first, selection, 20ms),
                 [&ended](std::exception_ptr) { ended = true; });
  EXPECT_EQ(controller.wait_for(1).size(), 1u);
  std::this_thread::sleep_for(100ms);  // unchanged: nothing more is sent
  EXPECT_FALSE(ended);
  EXPECT_EQ(controller.wait_for(1).size(), 1u);

  source->change(
      [](FakeScreenState& s) { s.monitors.push_back(fake_monitor("R", 1920, 0, 1280, 1024)); });
  EXPECT_EQ(controller.wait_for(2).back(), list_text(left + "," + right, 0));

  pair.first->close();
  for (int i = 0; i < 400 && !ended; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended);
}

using Calls = std::vector<std::string>;

bool has(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

struct InputFixture {
  fakes::GatedInputFactory backends;
  std::shared_ptr<fakes::WatchedInput> input = backends.input;
  std::shared_ptr<std::atomic<bool>> allowed = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<ScreenSelection> selection =
      new_screen_selection(std::make_shared<FakeScreenSource>(
          FakeScreenState{.monitors = {fake_monitor("L", 0, 0, 1000, 500, true)}}));
  rtc::LoopbackPair pair = rtc::make_loopback_pair("input", /*open=*/false);

  ~InputFixture() {
    backends.open_gate();
    pair.second->close();  // ends the channel's input thread
  }

  std::function<void()> registered() {
    return register_input_channel(pair.first, allowed, selection, backends.factory());
  }
  void send(const std::string& text) { ASSERT_TRUE(pair.second->send_text(text)); }
  Calls wait_for(const std::string& call) {
    return input->wait_until([&call](const Calls& calls) { return has(calls, call); });
  }
};

TEST(InputChannel, TheFirstEventsAfterOpeningArrive) {
  InputFixture f;
  auto hook = f.registered();
  f.pair.control.open();
  // Sent while the injector is still being made: they wait for it, in order.
  f.send(R"([{"t":"m","x":0.5,"y":0.5}])");
  f.send(R"([{"t":"b","b":1,"d":true}])");
  ASSERT_TRUE(f.pair.control.wait_delivered());
  f.backends.open_gate();
  EXPECT_EQ(f.input->wait_for_count(4), (Calls{"move 500 250", "end", "button 1 down", "end"}));
  EXPECT_EQ(*f.backends.made, 1);
  hook();
}

TEST(InputChannel, InjectsOntoTheSelectionAndReleasesAtTheEnd) {
  InputFixture f;
  f.backends.open_gate();
  auto hook = f.registered();
  f.pair.control.open();
  f.send(R"([{"t":"m","x":0.5,"y":0.5},{"t":"b","b":1,"d":true}])");
  EXPECT_EQ(f.wait_for("end"), (Calls{"move 500 250", "button 1 down", "end"}));

  // Control switched off: the next message only lets go of what is held.
  f.allowed->store(false);
  f.send(R"([{"t":"b","b":3,"d":true}])");
  auto calls = f.wait_for("button 1 up");
  EXPECT_FALSE(has(calls, "button 3 down"));

  f.allowed->store(true);
  f.send(R"([{"t":"b","b":2,"d":true}])");
  f.wait_for("button 2 down");
  hook();  // after the message before it, through the same thread
  calls = f.input->wait_until([](const Calls& c) { return c.size() >= 2 && c[c.size() - 2] == "button 2 up"; });
  EXPECT_EQ(calls.back(), "end");
}

TEST(InputChannel, ClosingTheChannelReleases) {
  InputFixture f;
  f.backends.open_gate();
  auto hook = f.registered();
  f.pair.control.open();
  f.send(R"([{"t":"b","b":1,"d":true}])");
  ASSERT_TRUE(f.pair.control.wait_delivered());  // an unordered close would overtake it
  f.pair.second->close();
  EXPECT_EQ(f.input->wait_for_count(4), (Calls{"button 1 down", "end", "button 1 up", "end"}));
  hook();
}

}  // namespace
}  // namespace tervol::remote
