#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fakes/loopback_channel.hpp"
#include "session/controller_handlers.hpp"
#include "support/eventually.hpp"

namespace {

using namespace tervol;
using namespace tervol::session;
using namespace std::chrono_literals;

template <class Event>
struct Recorder {
  std::mutex mutex;
  std::vector<Event> events;
  Sink<Event> sink() {
    return Sink<Event>([this](Event e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    });
  }
};

TEST(ControllerHandlers, ScreenLists) {
  struct Case {
    std::string message;
    bool binary;
    std::optional<session::connect_event::Screens> event;
  };
  const std::string one = R"({"h":1080,"name":"A","primary":true,"w":1920,"x":0,"y":0})";
  const std::string two = R"({"h":1024,"name":"B","primary":false,"w":1280,"x":1920,"y":0})";
  const remote::ScreenInfo a{"A", 0, 0, 1920, 1080, true};
  const remote::ScreenInfo b{"B", 1920, 0, 1280, 1024, false};
  const Case cases[] = {
      {R"({"screens":[)" + one + "," + two + R"(],"sel":0,"t":"list"})", false,
       session::connect_event::Screens{0, {a, b}}},
      {R"({"t":"list","sel":-1,"screens":[)" + one + "]}", false,
       session::connect_event::Screens{std::nullopt, {a}}},
      {R"({"t":"list","sel":3,"screens":[)" + one + "," + two + "]}", false,
       session::connect_event::Screens{3, {a, b}}},
      {R"({"t":"list","sel":0,"screens":[]})", false, session::connect_event::Screens{0, {}}},
      {R"({"t":"list","sel":1,"screens":[)" + one + "]}\n\r\t ", false,
       session::connect_event::Screens{1, {a}}},
      {R"({"t":"list","sel":0,"screens":[)" + one + "]}", true, session::connect_event::Screens{0, {a}}},
      {R"({"t":"list","sel":0,"screens":[]} {})", false, std::nullopt},
      {R"({"t":"sel","i":0})", false, std::nullopt},
      {R"({"t":"list","screens":{}})", false, std::nullopt},
      {R"(["list"])", false, std::nullopt},
      {"no json", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    Recorder<ConnectEvent> recorder;
    on_screens_message(recorder.sink(), rtc::ChannelMessage{c.binary, c.message});
    if (!c.event) {
      EXPECT_TRUE(recorder.events.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(recorder.events.size(), 1u) << c.message;
    const auto& got = std::get<session::connect_event::Screens>(recorder.events.front());
    EXPECT_EQ(got.selected, c.event->selected) << c.message;
    EXPECT_EQ(got.screens, c.event->screens) << c.message;
  }
}

std::string chunk(std::uint32_t frame, std::uint16_t index, std::uint16_t count, std::string data) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(frame >> shift));
  out.push_back(static_cast<char>(index >> 8));
  out.push_back(static_cast<char>(index));
  out.push_back(static_cast<char>(count >> 8));
  out.push_back(static_cast<char>(count));
  return out + data;
}

TEST(ControllerHandlers, VideoChunksBecomeFrames) {
  Recorder<JpegFrame> frames;
  VideoReassembly video;
  const auto sink = frames.sink();
  for (const auto& message :
       {chunk(5, 2, 3, "cc"), chunk(5, 0, 3, "aa"), std::string("short"), chunk(5, 0, 3, "xx"),
        chunk(5, 1, 3, "bb"), chunk(4, 0, 1, "old"), chunk(6, 0, 1, "one")}) {
    on_video_message(video, sink, rtc::ChannelMessage{true, message});
  }
  ASSERT_EQ(frames.events.size(), 2u);
  EXPECT_EQ(std::string(frames.events[0].begin(), frames.events[0].end()), "aabbcc");
  EXPECT_EQ(std::string(frames.events[1].begin(), frames.events[1].end()), "one");
}

TEST(ControllerHandlers, StateChanges) {
  using S = rtc::PeerState;
  struct Case {
    std::vector<S> states;
    std::vector<std::size_t> events;  // ConnectEvent variant indexes
    bool connected;
    bool ended;
  };
  const Case cases[] = {
      {{S::connecting, S::connected, S::disconnected, S::failed, S::closed}, {2, 4}, true, true},
      {{S::connected, S::connected}, {2, 2}, true, false},
      {{S::fresh, S::connecting, S::failed}, {4}, false, true},
      {{S::closed, S::connected}, {4, 2}, true, true},
      {{}, {}, false, false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    Recorder<ConnectEvent> recorder;
    core::Kick end_signal;
    auto state = std::make_shared<ControllerPeerState>(recorder.sink(), std::weak_ptr<rtc::PeerConnection>{},
                                                       io.get_executor(), end_signal);
    // Posted from elsewhere, they change nothing until the strand runs them, in order.
    for (auto s : c.states) state->post_state(s);
    EXPECT_TRUE(recorder.events.empty());
    io.poll();
    io.restart();
    std::vector<std::size_t> kinds;
    for (const auto& e : recorder.events) kinds.push_back(e.index());
    EXPECT_EQ(kinds, c.events);
    EXPECT_EQ(state->connected(), c.connected);

    // The end wakes the flow once: one pending wake, then nothing (the wait parks).
    int wakes = 0;
    auto wait_once = [&]() -> awaitable<void> {
      using namespace asio::experimental::awaitable_operators;
      auto r = co_await (end_signal.wait() ||
                         test::eventually([&] { return end_signal.waiting() > 0; }));
      if (r.index() == 0) ++wakes;
    };
    asio::co_spawn(io, wait_once(), asio::detached);
    io.run_for(2s);
    io.restart();
    asio::co_spawn(io, wait_once(), asio::detached);
    io.run_for(2s);
    EXPECT_EQ(wakes, c.ended ? 1 : 0);
  }
}

// Messages arriving at the far end of a loopback pair.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> texts;

  void attach(const rtc::DataChannelPtr& channel) {
    channel->on_message([this](rtc::ChannelMessage m) {
      std::lock_guard lock(mutex);
      texts.push_back(std::move(m.data));
      cv.notify_all();
    });
  }
  std::vector<std::string> after(rtc::LoopbackControl& control) {
    control.wait_delivered();
    std::lock_guard lock(mutex);
    return texts;
  }
};

TEST(ControllerHandlers, ScreenChoices) {
  EXPECT_EQ(screen_choice_text(-1), R"({"i":-1,"t":"sel"})");
  EXPECT_EQ(screen_choice_text(2), R"({"i":2,"t":"sel"})");

  // Chosen twice before the channel opens: only the latest is sent, once, at the opening.
  {
    auto pair = rtc::make_loopback_pair("screens", /*open=*/false);
    Received host;
    host.attach(pair.second);
    auto pending = std::make_shared<PendingScreenChoice>();
    auto screens = pair.first;
    screens->on_open([pending, weak = std::weak_ptr<rtc::DataChannel>(screens)] {
      if (auto channel = weak.lock()) send_pending_selection_on_open(*pending, *channel);
    });
    forward_screen_choice(*pending, *screens, 0);
    forward_screen_choice(*pending, *screens, -1);
    pair.control.open();
    // The open handler has run, and with it the send of the pending choice.
    ASSERT_TRUE(pair.control.wait_handlers_done());
    ASSERT_FALSE(pending->index.has_value());
    ASSERT_TRUE(pair.control.wait_delivered());
    forward_screen_choice(*pending, *screens, 1);  // open now: sent at once
    EXPECT_EQ(host.after(pair.control),
              (std::vector<std::string>{R"({"i":-1,"t":"sel"})", R"({"i":1,"t":"sel"})"}));
    EXPECT_FALSE(pending->index);
  }
  // Nothing pending: the opening sends nothing.
  {
    auto pair = rtc::make_loopback_pair("screens", /*open=*/false);
    Received host;
    host.attach(pair.second);
    PendingScreenChoice pending;
    pair.control.open();
    ASSERT_TRUE(pair.control.wait_handlers_done());
    ASSERT_EQ(pair.first->ready_state(), rtc::ReadyState::open);
    send_pending_selection_on_open(pending, *pair.first);
    EXPECT_TRUE(host.after(pair.control).empty());
  }
}

}  // namespace
