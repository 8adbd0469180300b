// Sharing this computer from the window against a stopped signalling server: every attempt
// fails, so the sharing tasks live in their retry loop until they are told to stop.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/apply_events.hpp"
#include "gui/sharing.hpp"
#include "gui_bridge_support.hpp"
#include "session_signal_servers.hpp"
#include "support/eventually.hpp"
#include "support/local_signalling_server.hpp"

namespace tervol::gui {
namespace {

using namespace bridge_test;

std::string stopped_server(const test::RefusedPort& port) {
  return "ws://127.0.0.1:" + std::to_string(port.port());
}

// The window's own handling of the taken events (a copy: the log keeps them).
void apply_host_events(GuiState& s, const std::vector<UiEvent>& events) {
  NoWindow window;
  for (const auto& event : events) apply_ui_event(s, event, window);
}

bool stopped(const ui_event::HostStopped&) { return true; }

std::size_t errors_of(const std::vector<UiEvent>& log, Generation generation) {
  return count_of<ui_event::HostError>(log, [&](const auto& e) { return e.generation == generation; });
}

// Position in the log of the generation's HostStopped, or the log's size.
std::size_t stop_index(const std::vector<UiEvent>& log, Generation generation) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (const auto* e = std::get_if<ui_event::HostStopped>(&log[i]); e && e->generation == generation) return i;
  }
  return log.size();
}

TEST(GuiSharing, TenSwitchesLeaveOneLiveTaskWhoseStateTheWindowShows) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  auto& s = window.state;
  // Half of the tasks are switched off at once (mostly before they have run), half once their
  // first attempt has failed (in the pause before the next); all ten within well under a second.
  for (int i = 0; i < 10; ++i) {
    start_sharing(s);
    const Generation generation = s.host_generation;
    if (i % 2 == 1) {
      ASSERT_TRUE(window.wait([&](const auto& log) { return errors_of(log, generation) >= 1; }));
    }
    stop_sharing(s);
    EXPECT_FALSE(s.host_stop.has_value());  // the switch shows off at once
  }
  start_sharing(s);
  const Generation live = s.host_generation;
  EXPECT_EQ(live, 11u);

  ASSERT_TRUE(window.wait([&](const auto& log) {
    return count_of<ui_event::HostStopped>(log, stopped) == 10 && errors_of(log, live) >= 3;
  }));
  for (Generation g = 1; g <= 10; ++g) {
    EXPECT_EQ(count_of<ui_event::HostStopped>(window.log, [&](const auto& e) { return e.generation == g; }), 1u)
        << "generation " << g;
    // No task reports anything after its end.
    const auto end = stop_index(window.log, g);
    for (std::size_t i = end + 1; i < window.log.size(); ++i) {
      std::visit([&](const auto& e) {
        if constexpr (requires { e.generation; }) {
          EXPECT_NE(e.generation, g) << "late event of " << g;
        }
      }, window.log[i]);
    }
  }
  EXPECT_EQ(count_of<ui_event::HostStopped>(window.log, [&](const auto& e) { return e.generation == live; }), 0u);

  apply_host_events(s, window.log);
  EXPECT_TRUE(s.host_stop.has_value());
  EXPECT_EQ(s.host_status, HostStatus::no_server);
  ASSERT_TRUE(s.host_error.has_value());
  EXPECT_FALSE(s.host_error->empty());

  // Switched off for good: the live task ends and the window shows sharing off, without the last
  // failure's "(reintentando en 5 s)": no retry comes.
  window.log.clear();
  stop_sharing(s);
  EXPECT_FALSE(s.host_error.has_value()) << *s.host_error;
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::HostStopped>(log, stopped) == 1; }));
  apply_host_events(s, window.log);
  EXPECT_EQ(s.host_status, HostStatus::off);
  EXPECT_FALSE(s.host_error.has_value()) << *s.host_error;
}

TEST(GuiSharing, AStaleStopIsIgnored) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  auto& s = window.state;
  start_sharing(s);
  ASSERT_TRUE(window.wait([&](const auto& log) { return errors_of(log, 1) >= 1; }));
  stop_sharing(s);
  start_sharing(s);  // before the first task has reported its end
  ASSERT_TRUE(window.wait([&](const auto& log) { return stop_index(log, 1) < log.size() && errors_of(log, 2) >= 1; }));
  apply_host_events(s, window.log);
  EXPECT_TRUE(s.host_stop.has_value());
  EXPECT_EQ(s.host_status, HostStatus::no_server);

  // The old task's stop, however late, changes nothing; so do its other late events.
  apply_host_events(s, {ui_event::HostStopped{1}, ui_event::HostError{1, "viejo"},
                        ui_event::Host{1, session::host_event::Id{"111222333"}}});
  EXPECT_TRUE(s.host_stop.has_value());
  EXPECT_EQ(s.host_status, HostStatus::no_server);
  EXPECT_FALSE(s.host_id.has_value());
  ASSERT_TRUE(s.host_error.has_value());
  EXPECT_EQ(s.host_error->find("viejo"), std::string::npos);
}

TEST(GuiSharing, ACaptureFailureIsShownUntilTheNextClient) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  auto& s = window.state;
  start_sharing(s);
  const std::string text = "No se puede capturar la pantalla: no hay monitores";
  apply_host_events(s, {ui_event::Host{s.host_generation, session::host_event::ClientConnected{}},
                        ui_event::Host{s.host_generation, session::host_event::CaptureFailed{text}}});
  EXPECT_EQ(s.host_error, std::optional<std::string>(text));
  apply_host_events(s, {ui_event::Host{s.host_generation, session::host_event::ClientDisconnected{}}});
  EXPECT_EQ(s.host_error, std::optional<std::string>(text));
  apply_host_events(s, {ui_event::Host{s.host_generation, session::host_event::ClientConnected{}}});
  EXPECT_FALSE(s.host_error.has_value());
  stop_sharing(s);
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::HostStopped>(log, stopped) == 1; }));
}

TEST(GuiSharing, ANewSessionStartsWithoutTheFileNoticeOfTheLastOne) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  auto& s = window.state;
  start_sharing(s);
  s.session.emplace().generation = 9;
  const std::vector<std::pair<std::string, UiEvent>> starts = {
      {"a client of this host", ui_event::Host{s.host_generation, session::host_event::ClientConnected{}}},
      {"a session of this window with another host", ui_event::Connect{9, session::connect_event::Connected{}}},
  };
  for (const auto& [what, start] : starts) {
    s.notice = "No se pudo enviar «informe.pdf»: se perdió la conexión";
    s.notice_is_error = true;
    apply_host_events(s, {start});
    EXPECT_FALSE(s.notice.has_value()) << what;
    EXPECT_FALSE(s.notice_is_error) << what;
  }
  stop_sharing(s);
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::HostStopped>(log, stopped) == 1; }));
}

TEST(GuiSharing, SwitchingOffDuringThePauseEndsTheTaskAtOnce) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  window.state.backends.host_retry_delay = 10min;  // only the stop can end this pause
  start_sharing(window.state);
  EXPECT_EQ(window.state.host_status, HostStatus::no_server);
  ASSERT_TRUE(window.wait([&](const auto& log) { return errors_of(log, 1) == 1; }));
  stop_sharing(window.state);
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::HostStopped>(log, stopped) == 1; }));
  EXPECT_EQ(errors_of(window.log, 1), 1u);
}

TEST(GuiSharing, OnlineWithAnIdAndPasswordFromARealServer) {
  test::LocalSignallingServer server;
  TestWindow window("ws://127.0.0.1:" + std::to_string(server.port()) + "/ws");
  start_sharing(window.state);
  auto registered = [](const std::vector<UiEvent>& log) {
    return count_of<ui_event::Host>(log, [](const auto& e) {
      return std::holds_alternative<session::host_event::Password>(e.event);
    }) >= 1;
  };
  ASSERT_TRUE(window.wait(registered));
  for (const auto& event : window.log) {
    if (const auto* host = std::get_if<ui_event::Host>(&event)) {
      EXPECT_EQ(host->generation, 1u);
    }
  }
  apply_host_events(window.state, window.log);
  EXPECT_EQ(window.state.host_status, HostStatus::online);
  ASSERT_TRUE(window.state.host_id.has_value());
  EXPECT_EQ(window.state.host_id->size(), 9u);
  EXPECT_FALSE(window.state.host_password.empty());
  EXPECT_EQ(errors_of(window.log, 1), 0u);

  stop_sharing(window.state);
  ASSERT_TRUE(window.wait([&](const auto& log) { return count_of<ui_event::HostStopped>(log, stopped) == 1; }));
  EXPECT_EQ(errors_of(window.log, 1), 0u);  // a stopped flow's ending is not an error to show
  apply_host_events(window.state, window.log);
  EXPECT_EQ(window.state.host_status, HostStatus::off);
  EXPECT_FALSE(window.state.host_id.has_value());
  // The server lets go of the connection it served before it is shut down.
  EXPECT_TRUE(test::wait_until([&] {
    std::lock_guard lock(server.state()->mutex);
    return server.state()->state.connections.empty();
  }));
}

TEST(GuiSharing, StartingTwiceKeepsTheRunningTask) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  start_sharing(window.state);
  const auto flag = window.state.host_stop_flag;
  start_sharing(window.state);
  EXPECT_EQ(window.state.host_generation, 1u);
  EXPECT_EQ(window.state.host_stop_flag, flag);
}

TEST(GuiSharing, DisconnectingTheViewerWakesTheKick) {
  test::RefusedPort port;
  TestWindow window(stopped_server(port));
  auto woken = std::make_shared<std::promise<void>>();
  auto done = woken->get_future();
  asio::io_context io;
  asio::co_spawn(io, [kick = window.state.kick_signal, woken]() -> awaitable<void> {
    co_await kick.wait();
    woken->set_value();
  }, asio::detached);
  std::thread runner([&] { io.run(); });
  disconnect_viewer(window.state);
  EXPECT_EQ(done.wait_for(event_limit), std::future_status::ready);
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace tervol::gui
