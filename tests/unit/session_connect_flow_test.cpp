// The controller flow against the real hub (or a server that never gets that far), with loopback
// peer connections and shortened time limits: each limit, stop in every phase, and the ways a
// session ends.

#include <gtest/gtest.h>

#include "session_flow_support.hpp"
#include "session_signal_servers.hpp"
#include "session/peer.hpp"

namespace tervol::session::flow_test {
namespace {

// Where the controller meets its server in a row: the hub with a host, a server that accepts the
// connection and never answers, or one that answers everything with an echo (never "connected").
enum class Server { hub, silent, echo };

// The controller's own lines up to its end, without what the session itself reports.
std::vector<std::string> progress(const EventLog& log) {
  std::vector<std::string> out;
  for (auto& line : log.lines()) {
    if (line == CONNECTING || line == CHECKING_PASSWORD || line == DIRECT_CONNECTION) {
      out.push_back(line);
    }
  }
  return out;
}

// A scene whose controller talks to the chosen server.
struct ControllerScene {
  explicit ControllerScene(Server server) : server_kind(server) {
    if (server == Server::silent) silent.emplace();
    if (server == Server::echo) echo.emplace();
  }

  bool start_host(rtc::LoopbackBehaviour behaviour = {}) {
    return server_kind != Server::hub || scene.start_host(std::move(behaviour));
  }
  std::shared_future<core::Status> start_controller(rtc::LoopbackBehaviour behaviour = {}) {
    std::string url = scene.hub.url();
    if (silent) url = "ws://127.0.0.1:" + std::to_string(silent->port()) + "/ws";
    if (echo) url = "ws://127.0.0.1:" + std::to_string(echo->port()) + "/ws";
    const std::string password = server_kind == Server::hub ? scene.host.password() : "ABCDEF";
    return scene.start_controller_at(controller, std::move(url), password, std::move(behaviour));
  }

  Server server_kind;
  std::optional<test::SilentServer> silent;
  std::optional<test::EchoServer> echo;
  ControllerSide controller;
  Scene scene;  // last: its runner stops the flows first
};

TEST(ConnectFlow, TimeLimits) {
  struct Row {
    const char* name;
    Server server;
    rtc::LoopbackBehaviour host_peers;
    rtc::LoopbackBehaviour controller_peers;
    ConnectLimits limits;
    std::string error;
    std::vector<std::string> progress;
  };
  const ConnectLimits short_connected{.connected_timeout = 50ms,
                                      .negotiation_timeout = default_negotiation_timeout,
                                      .direct_connect_deadline = default_direct_connect_deadline};
  const ConnectLimits short_negotiation{.connected_timeout = default_connected_timeout,
                                        .negotiation_timeout = 50ms,
                                        .direct_connect_deadline = default_direct_connect_deadline};
  const ConnectLimits short_direct{.connected_timeout = default_connected_timeout,
                                   .negotiation_timeout = default_negotiation_timeout,
                                   .direct_connect_deadline = 50ms};
  const Row rows[] = {
      {"the server never says connected", Server::echo, {}, {}, short_connected,
       "el servidor no respondió", {CONNECTING}},
      {"the host never answers", Server::hub, never_gathering(), {}, short_negotiation,
       "el equipo remoto no respondió", {CONNECTING, CHECKING_PASSWORD}},
      {"the direct connection never comes", Server::hub, {}, never_connecting(), short_direct,
       direct_connect_failed, {CONNECTING, CHECKING_PASSWORD, DIRECT_CONNECTION}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerScene s(row.server);
    ASSERT_TRUE(s.start_host(row.host_peers));
    s.controller.settings.limits = row.limits;
    auto run = s.start_controller(row.controller_peers);
    EXPECT_EQ(outcome(ended(run)), row.error);
    EXPECT_EQ(progress(*s.controller.log), row.progress);
    EXPECT_FALSE(s.controller.log->has("conectado"));
  }
}

TEST(ConnectFlow, StopEndsItInEveryPhase) {
  enum class Phase { connecting, waiting_for_connected, offer_exchange, direct_wait, in_session };
  struct Row {
    const char* name;
    Phase phase;
    Server server;
    rtc::LoopbackBehaviour host_peers;
    rtc::LoopbackBehaviour controller_peers;
    std::vector<std::string> progress;
  };
  const Row rows[] = {
      {"connecting", Phase::connecting, Server::silent, {}, {}, {CONNECTING}},
      {"waiting for connected", Phase::waiting_for_connected, Server::echo, {}, {}, {CONNECTING}},
      {"offer exchange", Phase::offer_exchange, Server::hub, never_gathering(), {},
       {CONNECTING, CHECKING_PASSWORD}},
      {"direct connection wait", Phase::direct_wait, Server::hub, {}, never_connecting(),
       {CONNECTING, CHECKING_PASSWORD, DIRECT_CONNECTION}},
      {"in a session", Phase::in_session, Server::hub, {}, {},
       {CONNECTING, CHECKING_PASSWORD, DIRECT_CONNECTION}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerScene s(row.server);
    ASSERT_TRUE(s.start_host(row.host_peers));
    auto run = s.start_controller(row.controller_peers);
    auto& log = *s.controller.log;
    switch (row.phase) {
      case Phase::connecting:
        ASSERT_TRUE(s.silent->wait_accepted(event_limit));
        break;
      case Phase::waiting_for_connected:
        ASSERT_TRUE(s.echo->wait([](const auto& seen) { return !seen.texts.empty(); }));
        break;
      case Phase::offer_exchange:
        ASSERT_TRUE(
            s.scene.host.log->wait_line("Contraseña correcta, negociando la conexión..."));
        break;
      case Phase::direct_wait:
        ASSERT_TRUE(log.wait_line(DIRECT_CONNECTION));
        break;
      case Phase::in_session:
        ASSERT_TRUE(log.wait_line("conectado"));
        break;
    }
    s.controller.stop.notify();
    EXPECT_EQ(outcome(ended(run)), "");
    EXPECT_EQ(progress(log), row.progress);
    if (row.phase == Phase::in_session) {
      // The host sees the session end and goes on sharing.
      EXPECT_TRUE(s.scene.host.log->wait_line("cliente desconectado"));
      EXPECT_TRUE(still_running(s.scene.hosting));
    }
  }
}

TEST(ConnectFlow, HowASessionEnds) {
  enum class End { host_stops, link_dropped, input_closed, dropped_before_connected };
  struct Row {
    const char* name;
    End end;
    std::string outcome;
  };
  const Row rows[] = {
      {"the host stops", End::host_stops, ""},
      {"the link is dropped", End::link_dropped, ""},
      {"nobody can send input any more", End::input_closed, ""},
      // Long before the deadline: the peer connection's end is the answer.
      {"the link is dropped before connected", End::dropped_before_connected,
       direct_connect_failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerScene s(Server::hub);
    ASSERT_TRUE(s.start_host());
    const bool connects = row.end != End::dropped_before_connected;
    auto run = s.start_controller(connects ? rtc::LoopbackBehaviour{} : never_connecting());
    auto& log = *s.controller.log;
    ASSERT_TRUE(log.wait_line(connects ? "conectado" : DIRECT_CONNECTION));
    switch (row.end) {
      case End::host_stops:
        s.scene.host.stop.notify();
        break;
      case End::link_dropped:
      case End::dropped_before_connected:
        s.scene.network.drop_all();
        break;
      case End::input_closed:
        s.controller.input.reset();
        break;
    }
    EXPECT_EQ(outcome(ended(run)), row.outcome);
    if (connects && row.end != End::input_closed) {
      EXPECT_TRUE(log.has("desconectado"));
    }
    if (row.end == End::link_dropped) {
      EXPECT_TRUE(s.scene.host.log->wait_line("cliente desconectado"));
      EXPECT_TRUE(still_running(s.scene.hosting));
    }
  }
}

TEST(ConnectFlow, FailuresBeforeTheSession) {
  struct Row {
    const char* name;
    std::optional<std::string> host_id;  // else the host's own
    rtc::LoopbackBehaviour controller_peers;
    std::string error;
  };
  const Row rows[] = {
      {"unknown ID", "000000000", {}, "ID no encontrado"},
      {"no offer", std::nullopt, failing_descriptions(), "no se pudo crear la oferta"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    ASSERT_TRUE(scene.start_host());
    ControllerSide controller;
    auto run = scene.runner.start(
        controller.session(scene.network.factory(row.controller_peers), scene.hub.url(),
                           row.host_id.value_or(scene.host.id()), scene.host.password()),
        controller.stop);
    EXPECT_EQ(outcome(ended(run)), row.error);
  }
}

TEST(ConnectFlow, SettingsReachThePeerConnections) {
  Scene scene;
  scene.host.settings.ice_policy = rtc::IcePolicy::relay;
  ASSERT_TRUE(scene.start_host());
  ControllerSide controller;
  controller.settings.ice_policy = rtc::IcePolicy::relay;
  auto run = scene.start_controller(controller);
  ASSERT_TRUE(controller.log->wait_line("conectado"));
  controller.stop.notify();
  EXPECT_EQ(outcome(ended(run)), "");
  const auto configs = scene.network.configs();
  ASSERT_EQ(configs.size(), 2u);
  for (const auto& config : configs) {
    EXPECT_EQ(config.policy, rtc::IcePolicy::relay);
    EXPECT_EQ(config.ice_servers, default_stun_servers());  // this hub hands out no TURN
  }
}

}  // namespace
}  // namespace tervol::session::flow_test
