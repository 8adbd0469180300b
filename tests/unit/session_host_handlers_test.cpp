#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_screen_source.hpp"
#include "fakes/loopback_channel.hpp"
#include "fakes/loopback_peer.hpp"
#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "remote/screens/screen_selection.hpp"
#include "session/channel_labels.hpp"
#include "session/host_handlers.hpp"
#include "session/peer.hpp"
#include "support/eventually.hpp"
#include "support/loopback_drain.hpp"

namespace host_handlers_test {

using namespace tervol;
using namespace tervol::session;
using namespace std::chrono_literals;

// Records what a sink receives, by variant index.
struct Recorder {
  std::mutex mutex;
  std::vector<HostEvent> events;

  HostEventSink sink() {
    return HostEventSink([this](HostEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    });
  }
  std::vector<std::size_t> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (const auto& e : events) out.push_back(e.index());
    return out;
  }
};

constexpr std::size_t connected = 3;     // session::host_event::ClientConnected
constexpr std::size_t route = 4;         // session::host_event::Route
constexpr std::size_t disconnected = 5;  // session::host_event::ClientDisconnected

struct Fixture {
  asio::io_context io;
  Recorder recorder;
  std::vector<std::string> ran;
  std::shared_ptr<SessionList> sessions = std::make_shared<SessionList>();
  core::Kick kick;

  std::shared_ptr<AcceptedSession> session(rtc::PeerConnectionPtr peer = {}) {
    return std::make_shared<AcceptedSession>(std::move(peer), recorder.sink(), io.get_executor(), sessions);
  }
};

// Runs a fixture's executor on a thread. The loopback's handlers (a channel's close, a state
// change) may still be queued on its delivery thread and post to this executor: they run before
// it stops.
class RunningIo {
 public:
  explicit RunningIo(asio::io_context& io)
      : io_(io), work_(asio::make_work_guard(io)), thread_([&io] { io.run(); }) {}
  RunningIo(const RunningIo&) = delete;
  RunningIo& operator=(const RunningIo&) = delete;
  ~RunningIo() {
    test::drain_loopback_delivery();
    work_.reset();
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context& io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

std::shared_ptr<AcceptedSession> listed(Fixture& f, rtc::PeerConnectionPtr peer) {
  auto session = f.session(std::move(peer));
  session->join_list();
  return session;
}

std::vector<rtc::PeerConnectionPtr> peers_of(const SessionList& sessions) {
  std::vector<rtc::PeerConnectionPtr> peers;
  for (const auto& session : sessions.entries) peers.push_back(session->peer());
  return peers;
}

TEST(HostHandlers, StateChangesOfAConnectionThatIsGone) {
  // The peer connection has been released: events are still reported, but nothing is started.
  struct Case {
    std::vector<PeerState> states;
    std::vector<std::size_t> events;
    int hook_runs;
  };
  using S = PeerState;
  const Case cases[] = {
      {{S::fresh, S::connecting, S::connected, S::disconnected, S::closed},
       {connected, disconnected},
       1},
      {{S::connecting, S::failed, S::closed}, {disconnected}, 1},
      {{S::connected, S::connected}, {connected, connected}, 0},
      {{S::disconnected, S::failed, S::closed}, {disconnected}, 1},
      {{S::fresh, S::connecting}, {}, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    int runs = 0;
    const auto session = f.session();
    session->add_end_hook([&] {
      ++runs;
      f.ran.push_back("first");
    });
    session->add_end_hook([&] { f.ran.push_back("second"); });
    for (auto s : c.states) session->on_state(s, 0);
    EXPECT_EQ(f.recorder.kinds(), c.events);
    EXPECT_EQ(runs, c.hook_runs);
    if (c.hook_runs == 1) {
      EXPECT_EQ(f.ran, (std::vector<std::string>{"first", "second"}));
    }
    EXPECT_EQ(session->end_hook_count(), 2u);  // running them keeps them
    session->add_end_hook([] {});              // too late once ended
    EXPECT_EQ(session->end_hook_count(), c.hook_runs == 1 ? 2u : 3u);
    EXPECT_EQ(f.io.poll(), 0u);            // no route or close task without a connection
  }
}

TEST(HostHandlers, EndOfALiveConnectionLeavesTheListAndClosesIt) {
  auto made = rtc_stack::create_stack_peer_connection(rtc::PeerConfig{});
  ASSERT_TRUE(made) << made.error().text();
  auto peer = std::move(made).value();
  auto other = rtc_stack::create_stack_peer_connection(rtc::PeerConfig{}).value();

  Fixture f;
  const auto before = listed(f, other);
  const auto session = listed(f, peer);
  const auto after = listed(f, other);
  EXPECT_TRUE(has_live_session(*f.sessions));

  // Connected after one kick: only later kicks are for this session.
  session->on_state(PeerState::connected, 1);
  EXPECT_EQ(session->connected_at_kick(), 1u);
  session->on_state(PeerState::failed, 1);
  session->on_state(PeerState::closed, 1);
  // The list keeps only the other sessions, compared by identity.
  EXPECT_EQ(peers_of(*f.sessions), (std::vector<rtc::PeerConnectionPtr>{other, other}));

  // The route and close tasks run on the executor: the close ends the connection.
  f.io.run_for(10s);
  EXPECT_EQ(peer->state(), PeerState::closed);
  const auto kinds = f.recorder.kinds();
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], connected);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), disconnected), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), route), 1);
  {
    std::lock_guard lock(f.recorder.mutex);
    for (const auto& e : f.recorder.events) {
      if (auto* r = std::get_if<session::host_event::Route>(&e)) {
        EXPECT_EQ(r->route, "desconocida");
      }
    }
  }

  other->close();
  f.sessions->entries.clear();
  EXPECT_FALSE(has_live_session(*f.sessions));
}

// The answer goes out after the connection has already ended (the stack may report it at any
// time): the session is not listed, and a session listed first leaves on its end.
TEST(HostHandlers, ASessionJoinsTheListOnlyWhileItHasNotEnded) {
  auto peer = rtc_stack::create_stack_peer_connection(rtc::PeerConfig{}).value();
  Fixture f;
  const auto late = f.session(peer);
  late->on_state(PeerState::closed, 0);
  late->join_list();
  EXPECT_TRUE(f.sessions->entries.empty());

  const auto early = listed(f, peer);
  early->join_list();  // once only
  EXPECT_EQ(peers_of(*f.sessions), std::vector<rtc::PeerConnectionPtr>{peer});
  early->on_state(PeerState::closed, 0);
  EXPECT_TRUE(f.sessions->entries.empty());

  // A session that never began reports no end.
  const auto forgotten = f.session(peer);
  forgotten->forget();
  forgotten->on_state(PeerState::closed, 0);
  forgotten->join_list();
  EXPECT_TRUE(f.sessions->entries.empty());
  EXPECT_EQ(f.recorder.kinds(), (std::vector<std::size_t>{disconnected, disconnected}));
  f.io.run_for(10s);
  EXPECT_EQ(peer->state(), PeerState::closed);
}

// Screens that can be listed until `broken` is set; after that, listing throws, as a backend
// with a bug would.
class BreakingScreens final : public remote::ScreenSource {
 public:
  std::atomic<bool> broken{false};

  core::Result<std::vector<remote::MonitorInfo>> list_monitors() override {
    if (broken) throw std::runtime_error("lista de monitores ilegible");
    return std::vector<remote::MonitorInfo>{test::fake_monitor("L", 0, 0, 1920, 1080, true)};
  }
  core::Result<std::unique_ptr<remote::ScreenGrabber>> open_grabber() override {
    return core::Error("sin captura");
  }
};

TEST(HostHandlers, AChannelTaskThatFailsEndsItsSession) {
  rtc::LoopbackNetwork network;
  auto made = network.factory()(rtc::PeerConfig{});
  ASSERT_TRUE(made) << made.error().text();
  auto peer = std::move(made).value();

  Fixture f;
  RunningIo running(f.io);
  auto screens = std::make_shared<BreakingScreens>();
  auto selection = remote::new_screen_selection(screens);
  screens->broken = true;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  const auto session = f.session(peer);
  HostChannelContext channels{remote::FileTransfers{}, selection, session, flag, flag, {}, HostSettings{},
                              f.io.get_executor(), nullptr, end_session_of(peer), {}};
  install_host_handlers(peer, session, f.kick, channels);

  // The "screens" channel arrives and opens: its list task throws, and the session ends as a
  // lost connection does.
  auto pair = rtc::make_loopback_pair("screens", /*open=*/false);
  on_host_data_channel(channels, pair.first);
  pair.control.open();
  EXPECT_TRUE(test::wait_until([&] { return peer->state() == PeerState::closed; }));
  EXPECT_TRUE(test::wait_until([&] {
    const auto kinds = f.recorder.kinds();
    return std::count(kinds.begin(), kinds.end(), disconnected) == 1;
  }));

  pair.first->close();
  peer.reset();  // its handlers refer to the fixture
}

// The window shows what the console prints when the screen cannot be captured.
TEST(HostHandlers, ACaptureThatCannotStartIsAHostEvent) {
  Fixture f;
  RunningIo running(f.io);
  auto source = std::make_shared<test::FakeScreenSource>(test::FakeScreenState{
      .monitors = {test::fake_monitor("L", 0, 0, 64, 48, true)}, .open_error = "pantalla no disponible"});
  auto flag = std::make_shared<std::atomic<bool>>(true);
  HostChannelContext channels{remote::FileTransfers{}, remote::new_screen_selection(source), {}, flag, flag,
                              {}, HostSettings{}, f.io.get_executor(), nullptr, {}, f.recorder.sink()};

  ::testing::internal::CaptureStderr();
  auto pair = rtc::make_loopback_pair("video", /*open=*/false);
  on_host_data_channel(channels, pair.first);
  pair.control.open();
  const bool reported = test::wait_until([&] {
    std::lock_guard lock(f.recorder.mutex);
    return !f.recorder.events.empty();
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reported);
  {
    std::lock_guard lock(f.recorder.mutex);
    ASSERT_EQ(f.recorder.events.size(), 1u);
    const auto* failed = std::get_if<host_event::CaptureFailed>(&f.recorder.events.front());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, "No se puede capturar la pantalla: pantalla no disponible");
  }
  EXPECT_EQ(err, "[!] No se puede capturar la pantalla: pantalla no disponible\n");

  pair.first->close();
}

TEST(HostHandlers, BusyOnlyWhileASessionIsNewConnectingOrConnected) {
  auto fresh = rtc_stack::create_stack_peer_connection(rtc::PeerConfig{}).value();
  auto closed = rtc_stack::create_stack_peer_connection(rtc::PeerConfig{}).value();
  closed->close();
  for (int i = 0; i < 200 && closed->state() != PeerState::closed; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(closed->state(), PeerState::closed);

  Fixture f;
  EXPECT_FALSE(has_live_session(*f.sessions));
  const auto ended = listed(f, closed);
  EXPECT_FALSE(has_live_session(*f.sessions));
  const auto live = listed(f, fresh);
  EXPECT_TRUE(has_live_session(*f.sessions));
  fresh->close();
}

TEST(ChannelLabels, WholeLabelsByteForByte) {
  struct Case {
    std::string label;
    std::optional<ChannelLabel> channel;
  };
  const Case cases[] = {
      {"video", ChannelLabel::video}, {"input", ChannelLabel::input},
      {"clip", ChannelLabel::clip},   {"clipimg", ChannelLabel::clipimg},
      {"file", ChannelLabel::file},   {"screens", ChannelLabel::screens},
      {"Video", std::nullopt},        {"video ", std::nullopt},
      {"screen", std::nullopt},       {"", std::nullopt},
      {"clipimgs", std::nullopt},     {std::string("file\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_label_from(c.label), c.channel) << c.label;
  }
  for (std::size_t i = 0; i < session_channel_labels.size(); ++i) {
    EXPECT_EQ(label_text(static_cast<ChannelLabel>(i)), session_channel_labels[i]);
  }
}

}  // namespace host_handlers_test
