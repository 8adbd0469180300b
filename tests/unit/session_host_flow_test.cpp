// The host flow against the real hub, with loopback peer connections: wrong proofs and the
// password's renewal, one session at a time, failed negotiations, and stop in every phase.

#include <gtest/gtest.h>

#include <algorithm>

#include "session_flow_support.hpp"
#include "session_signal_servers.hpp"
#include "support/eventually.hpp"
#include "session/connection_proof.hpp"
#include "protocol/signal_messages.hpp"

namespace tervol::session::flow_test {
namespace {

const std::string WRONG_PASSWORD = "el equipo remoto rechazó la conexión: contraseña incorrecta";
const std::string BUSY = "el equipo remoto rechazó la conexión: el equipo ya está en una sesión";
const std::string ANY_PASSWORD = "contraseña *";

// Lines against expected lines, where ANY_PASSWORD stands for any password line; in any order
// unless `ordered`.
bool lines_match(std::vector<std::string> lines, std::vector<std::string> expected,
                 bool ordered) {
  for (auto& line : lines) {
    if (line.starts_with("contraseña ")) line = ANY_PASSWORD;
  }
  if (!ordered) {
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
  }
  return lines == expected;
}

std::vector<std::string> tail(std::vector<std::string> lines, std::size_t from) {
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
  return lines;
}

TEST(HostFlow, WrongProofsAreCountedAndTheThirdRenewsThePassword) {
  Scene scene;
  ASSERT_TRUE(scene.start_host());
  const std::string first = scene.host.password();
  ASSERT_EQ(first.size(), PASSWORD_LENGTH);

  struct Row {
    std::string password;  // empty: the host's current one
    std::string outcome;
    // What the host reports meanwhile; in this order after a refusal. A session's start is
    // reported from several sources (the password renewed, the connection, its route).
    std::vector<std::string> host_lines;
  };
  const Row rows[] = {
      {"ZZZZZZ", WRONG_PASSWORD, {"Intento de conexión con contraseña incorrecta (1/3)"}},
      {"ZZZZZZ", WRONG_PASSWORD, {"Intento de conexión con contraseña incorrecta (2/3)"}},
      {"ZZZZZZ",
       WRONG_PASSWORD,
       {"Intento de conexión con contraseña incorrecta (3/3)",
        "Demasiados intentos fallidos: contraseña regenerada", ANY_PASSWORD}},
      // The first password is wrong now, and the count starts again.
      {first, WRONG_PASSWORD, {"Intento de conexión con contraseña incorrecta (1/3)"}},
      {"",
       "",
       {"Contraseña correcta, negociando la conexión...", ANY_PASSWORD, "cliente conectado",
        "ruta directa (P2P)", "cliente desconectado"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.password);
    const std::size_t before = scene.host.log->lines().size();
    ControllerSide controller;
    auto run = scene.start_controller(
        controller, row.password.empty() ? std::nullopt : std::optional(row.password));
    if (row.outcome.empty()) {
      ASSERT_TRUE(scene.host.log->wait_line("ruta directa (P2P)"));
      controller.stop.notify();
    }
    EXPECT_EQ(outcome(ended(run)), row.outcome);
    EXPECT_TRUE(scene.host.log->wait([&](const auto& lines) {
      return lines_match(tail(lines, before), row.host_lines, !row.outcome.empty());
    })) << testing::PrintToString(tail(scene.host.log->lines(), before));
  }
  EXPECT_NE(scene.host.password(), first);
  EXPECT_TRUE(still_running(scene.hosting));
}

TEST(HostFlow, OneSessionAtATime) {
  Scene scene;
  ASSERT_TRUE(scene.start_host());
  ControllerSide live;
  auto live_run = scene.start_controller(live);
  ASSERT_TRUE(live.log->wait_line("conectado"));
  ASSERT_TRUE(live.pictures->wait_line("imagen"));
  ASSERT_TRUE(scene.host.log->wait_line("cliente conectado"));

  // The password was renewed when the session began; the next controller has it right.
  ASSERT_TRUE(scene.host.log->wait([](const auto& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l.starts_with("contraseña ");
           }) == 2;
  }));
  ControllerSide second;
  EXPECT_EQ(outcome(ended(scene.start_controller(second))), BUSY);
  EXPECT_TRUE(still_running(live_run));

  live.stop.notify();
  EXPECT_EQ(outcome(ended(live_run)), "");
  ASSERT_TRUE(scene.host.log->wait_line("cliente desconectado"));

  // Free again.
  ControllerSide third;
  auto third_run = scene.start_controller(third);
  EXPECT_TRUE(third.log->wait_line("conectado"));
  third.stop.notify();
  EXPECT_EQ(outcome(ended(third_run)), "");
}

// A controller that knows the password but offers no usable description.
awaitable<core::Status> offer_no_description(std::string url, std::string id,
                                             std::string password, core::StopSignal hold) {
  auto opening = signalling::connect_signalling(std::move(url));
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.error();
  auto link = std::move(opened).value();
  std::string connect = protocol::client_text(protocol::ConnectMessage{id});
  auto sent = co_await link.writer.send_text(std::move(connect));
  if (!sent) co_return sent.error();
  auto connected = co_await wait_for_connected(link.reader);
  if (!connected) co_return connected.error();
  const std::string sdp = "esto no es SDP";
  std::string offer = protocol::client_text(
      protocol::OfferMessage{sdp, connection_proof(password, id, sdp)});
  sent = co_await link.writer.send_text(std::move(offer));
  if (!sent) co_return sent.error();
  co_await hold.wait();
  co_return core::Status{};
}

TEST(HostFlow, FailedNegotiationsCostTheOfferOnly) {
  struct Row {
    const char* name;
    rtc::LoopbackBehaviour host_peers;
    bool raw_offer;  // else a controller whose host never finishes gathering
    std::string failure;
  };
  const Row rows[] = {
      {"no description", {}, true, "No se pudo negociar la conexión: no se pudo aplicar la descripción remota"},
      {"too slow", never_gathering(), false,
       "No se pudo negociar la conexión: tiempo agotado negociando la conexión"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    scene.host.settings.limits.negotiation_timeout = 100ms;
    ASSERT_TRUE(scene.start_host(row.host_peers));
    const std::string password = scene.host.password();
    ControllerSide controller;
    std::shared_future<core::Status> run;
    if (row.raw_offer) {
      run = scene.runner.start(
          offer_no_description(scene.hub.url(), scene.host.id(), password, controller.stop),
          controller.stop);
    } else {
      run = scene.start_controller(controller);
    }
    ASSERT_TRUE(scene.host.log->wait_line("Contraseña correcta, negociando la conexión..."));
    ASSERT_TRUE(scene.host.log->wait_line(row.failure));
    controller.stop.notify();
    EXPECT_EQ(outcome(ended(run)), "");

    // Sharing goes on, with the same password.
    EXPECT_TRUE(still_running(scene.hosting));
    EXPECT_EQ(scene.host.password(), password);
    EXPECT_FALSE(scene.host.log->has("cliente conectado"));
  }
}

// "Desconectar al cliente" pressed while the host is busy letting the next viewer in (here: as it
// starts negotiating with it) ends nobody: it was meant for the viewer connected then, and there
// was none. A kick given once the viewer is connected ends its session, and hosting goes on.
TEST(HostFlow, AKickEndsOnlyTheSessionConnectedWhenItWasGiven) {
  Scene scene;
  scene.host.on_line = [kick = scene.host.kick](const std::string& line) {
    if (line == negotiating_status) kick.notify();
  };
  ASSERT_TRUE(scene.start_host());
  ControllerSide next;
  auto run = scene.start_controller(next);
  ASSERT_TRUE(next.log->wait_line("conectado"));
  ASSERT_TRUE(scene.host.log->wait_line("ruta directa (P2P)"));
  // The flow waits for kicks again, so it has taken the one given while it was busy.
  ASSERT_TRUE(test::wait_until([&] { return scene.host.kick.waiting() == 1; }));
  EXPECT_FALSE(scene.host.log->has("cliente desconectado"));
  EXPECT_TRUE(still_running(run));

  scene.host.kick.notify();
  EXPECT_EQ(outcome(ended(run)), "");
  EXPECT_TRUE(scene.host.log->wait_line("cliente desconectado"));
  EXPECT_TRUE(still_running(scene.hosting));
}

// A host connection that the stack ends as its answer is read, before the flow can send the
// answer, let alone list the session: the stack has reported the end by the time the flow goes on.
class EndingAsAnswered final : public rtc::PeerConnection {
 public:
  explicit EndingAsAnswered(rtc::PeerConnectionPtr inner) : inner_(std::move(inner)) {}

  core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label, bool ordered) override {
    return inner_->create_data_channel(label, ordered);
  }
  void create_offer(DescriptionDone done) override { inner_->create_offer(std::move(done)); }
  void create_answer(DescriptionDone done) override { inner_->create_answer(std::move(done)); }
  void set_local_description(rtc::SessionDescription d, StatusDone done) override {
    inner_->set_local_description(std::move(d), std::move(done));
  }
  void set_remote_description(rtc::SessionDescription d, StatusDone done) override {
    inner_->set_remote_description(std::move(d), std::move(done));
  }
  std::optional<rtc::SessionDescription> local_description() const override {
    auto description = inner_->local_description();
    if (!ended_.exchange(true)) {
      inner_->close();
      test::drain_loopback_delivery(event_limit);
    }
    return description;
  }
  bool gathering_complete() const override { return inner_->gathering_complete(); }
  void on_gathering_complete(std::function<void()> handler) override {
    inner_->on_gathering_complete(std::move(handler));
  }
  rtc::PeerState state() const override { return inner_->state(); }
  void on_state_change(StateHandler handler) override { inner_->on_state_change(std::move(handler)); }
  void on_data_channel(ChannelHandler handler) override { inner_->on_data_channel(std::move(handler)); }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    return inner_->selected_candidate_pair();
  }
  void close(std::function<void()> done) override { inner_->close(std::move(done)); }

 private:
  rtc::PeerConnectionPtr inner_;
  mutable std::atomic<bool> ended_{false};
};

// Its end is reported once, and nothing keeps the connection: the host lists no session that has
// already ended.
TEST(HostFlow, ASessionThatEndsBeforeItsAnswerIsSentIsNotKept) {
  Scene scene;
  auto made = std::make_shared<std::mutex>();
  auto host_peers = std::make_shared<std::vector<std::weak_ptr<rtc::PeerConnection>>>();
  rtc::PeerFactory ending = [inner = scene.network.factory(), made, host_peers](const rtc::PeerConfig& config)
      -> core::Result<rtc::PeerConnectionPtr> {
    auto built = inner(config);
    if (!built) return built;
    rtc::PeerConnectionPtr peer = std::make_shared<EndingAsAnswered>(std::move(built).value());
    std::lock_guard lock(*made);
    host_peers->push_back(peer);
    return peer;
  };
  scene.hosting = scene.runner.start(scene.host.session(std::move(ending), scene.hub.url()), scene.host.stop);
  ASSERT_TRUE(scene.host.wait_registered());

  ControllerSide controller;
  auto run = scene.start_controller(controller);
  ASSERT_TRUE(scene.host.log->wait_line("cliente desconectado"));
  const auto released = [&] {
    std::lock_guard lock(*made);
    return host_peers->size() == 1 && host_peers->front().expired();
  };
  EXPECT_TRUE(test::wait_until(released, event_limit));
  controller.stop.notify();
  (void)ended(run);
  EXPECT_EQ(scene.host.log->count("cliente desconectado"), 1u);
  EXPECT_FALSE(scene.host.log->has("cliente conectado"));
  EXPECT_TRUE(still_running(scene.hosting));
}

TEST(HostFlow, StopEndsItInEveryPhase) {
  enum class Phase { connecting, registered, negotiating, in_session };
  struct Row {
    const char* name;
    Phase phase;
  };
  const Row rows[] = {
      {"connecting to the server", Phase::connecting},
      {"registered", Phase::registered},
      {"negotiating", Phase::negotiating},
      {"in a session", Phase::in_session},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    ControllerSide controller;
    std::shared_future<core::Status> controlling;
    std::optional<test::SilentServer> silent;
    if (row.phase == Phase::connecting) {
      silent.emplace();
      scene.hosting = scene.runner.start(
          scene.host.session(scene.network.factory(),
                             "ws://127.0.0.1:" + std::to_string(silent->port()) + "/ws"),
          scene.host.stop);
      ASSERT_TRUE(silent->wait_accepted(event_limit));
    } else {
      ASSERT_TRUE(scene.start_host(row.phase == Phase::negotiating ? never_gathering()
                                                                   : rtc::LoopbackBehaviour{}));
    }
    if (row.phase == Phase::negotiating) {
      controlling = scene.start_controller(controller);
      ASSERT_TRUE(scene.host.log->wait_line("Contraseña correcta, negociando la conexión..."));
    }
    if (row.phase == Phase::in_session) {
      controlling = scene.start_controller(controller);
      ASSERT_TRUE(scene.host.log->wait_line("cliente conectado"));
    }

    scene.host.stop.notify();
    EXPECT_EQ(outcome(ended(scene.hosting)), "");
    if (row.phase == Phase::in_session) {
      // The controller sees its session end, and ends too.
      EXPECT_EQ(outcome(ended(controlling)), "");
      EXPECT_TRUE(controller.log->has("desconectado"));
      EXPECT_TRUE(scene.host.log->has("cliente desconectado"));
    }
  }
}

}  // namespace
}  // namespace tervol::session::flow_test
