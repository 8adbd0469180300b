#include "session/host_session.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/console.hpp"
#include "rtc/async_ops.hpp"
#include "core/strand.hpp"
#include "remote/screens/screen_selection.hpp"
#include "session/connection_proof.hpp"
#include "session/first_ready.hpp"
#include "session/flow_waits.hpp"
#include "session/signalled_ice_servers.hpp"
#include "session/peer.hpp"
#include "session/proof_failures.hpp"
#include "protocol/signal_messages.hpp"
#include "signalling/signalling.hpp"
#include "session/stack_ice_servers.hpp"

namespace tervol::session {
namespace {
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

struct StopEvent {};
struct KickEvent {};
struct TickEvent {};
using WaitEvent = std::variant<std::monostate, StopEvent, KickEvent, TickEvent, signalling::SignalFrame>;

awaitable<WaitEvent> stop_source(core::StopSignal stop) {
  co_await stop.wait();
  co_return StopEvent{};
}

awaitable<WaitEvent> kick_source(core::Kick kick) {
  co_await kick.wait();
  co_return KickEvent{};
}

awaitable<WaitEvent> tick_source(Clock::time_point due) {
  asio::steady_timer timer(co_await asio::this_coro::executor, due);
  co_await timer.async_wait(use_awaitable);
  co_return TickEvent{};
}

awaitable<WaitEvent> frame_source(signalling::SignallingReader& reader) {
  co_return co_await next_frame(reader);
}

// Everything one run keeps between events.
struct HostRun {
  std::string password;
  std::string host_id;
  int failures = 0;
  ProofFailures failed_connections;
  std::shared_ptr<SessionList> sessions = std::make_shared<SessionList>();
};

// Closes the given sessions in order, each close awaited; failures are ignored.
awaitable<void> close_all(std::vector<PeerConnectionPtr> peers) {
  for (auto& peer : peers) co_await rtc::async_close(peer);
}

std::vector<PeerConnectionPtr> take_all(SessionList& sessions) {
  std::lock_guard lock(sessions.mutex);
  std::vector<PeerConnectionPtr> peers;
  for (auto& session : std::exchange(sessions.entries, {})) peers.push_back(std::move(session.peer));
  return peers;
}

// The sessions reported connected before the `given`-th kick.
std::vector<PeerConnectionPtr> connected_before(SessionList& sessions, std::uint64_t given) {
  std::lock_guard lock(sessions.mutex);
  std::vector<PeerConnectionPtr> peers;
  for (const auto& session : sessions.entries) {
    if (session.connected_at_kick->load() < given) peers.push_back(session.peer);
  }
  return peers;
}

// The answer for one accepted offer, or the failure of a step. `peer` is filled as soon as the
// peer connection exists, so the caller can close it whatever happens here.
awaitable<core::Result<std::string>> answer_offer(const protocol::RelayedOffer& offer,
                                                  PeerConnectionPtr& peer,
                                                  std::shared_ptr<std::atomic<bool>>& end_reported,
                                                  ConnectedAtKick& connected_at_kick,
                                                  const core::Kick& kick,
                                                  const HostRun& run, const HostBackends& backends,
                                                  const HostSettings& settings,
                                                  const HostEventSink& events,
                                                  const remote::FileTransfers& files,
                                                  const SharedFlag& control_allowed,
                                                  const SharedFlag& clipboard_allowed) {
  auto ice = stack_ice_servers(parse_ice_servers(offer.ice));
  auto built = co_await build_peer_connection(backends.make_peer, std::move(ice), settings.ice_policy);
  if (!built) co_return built.error();
  peer = std::move(built).value();

  const auto executor = co_await asio::this_coro::executor;
  auto hooks = std::make_shared<SessionEndHooks>();
  end_reported = std::make_shared<std::atomic<bool>>(false);
  connected_at_kick = std::make_shared<std::atomic<std::uint64_t>>(no_connection_id);
  HostStateContext state{events, peer, end_reported, hooks, run.sessions, executor, kick, connected_at_kick};
  // Enumerating the monitors talks to the display: not on the flow's thread.
  auto enumerate = [&backends] { return remote::new_screen_selection(backends.screens); };
  auto selection = co_await core::run_blocking(enumerate);
  HostChannelContext channels{files,           std::move(selection), hooks,
                              control_allowed, clipboard_allowed,    backends.make_input,
                              settings,        executor,        backends.clipboard,
                              end_session_of(peer), events};
  install_host_handlers(peer, state, channels);

  rtc::SessionDescription remote_offer{rtc::SdpType::offer, offer.offer};
  auto remote = co_await rtc::async_set_remote_description(peer, std::move(remote_offer));
  if (!remote) co_return remote.error();
  auto answer = co_await rtc::async_create_answer(peer);
  if (!answer) co_return answer.error();
  rtc::SessionDescription local_answer = std::move(answer).value();
  auto local = co_await rtc::async_set_local_description(peer, std::move(local_answer));
  if (!local) co_return local.error();
  co_return co_await gathered_local_sdp(peer);
}

class HostFlow {
 public:
  HostFlow(HostBackends backends, HostSettings settings, signalling::SignallingWriter writer, signalling::SignallingReader reader, remote::FileTransfers files,
           SharedFlag control_allowed, SharedFlag clipboard_allowed, HostEventSink events,
           core::StopSignal stop, core::Kick kick)
      : backends_(std::move(backends)),
        settings_(std::move(settings)),
        writer_(std::move(writer)),
        reader_(std::move(reader)),
        files_(std::move(files)),
        control_allowed_(std::move(control_allowed)),
        clipboard_allowed_(std::move(clipboard_allowed)),
        events_(std::move(events)),
        stop_(std::move(stop)),
        kick_(std::move(kick)) {}

  // The hosting loop; ends with success on stop, else with the failure. Closes every live
  // session before it returns.
  awaitable<core::Status> run() {
    run_.password = new_host_password();
    auto result = co_await loop();
    auto live = take_all(*run_.sessions);
    co_await close_all(std::move(live));
    co_return result;
  }

 private:
  // Nothing: go on waiting. A value: leave the loop with it.
  using Step = std::optional<core::Status>;

  awaitable<core::Status> loop() {
    Clock::time_point next_ping = Clock::now();  // the first keep-alive is due at once
    for (;;) {
      std::vector<awaitable<WaitEvent>> sources;
      sources.push_back(stop_source(stop_));
      sources.push_back(kick_source(kick_));
      sources.push_back(tick_source(next_ping));
      sources.push_back(frame_source(reader_));
      auto ready = co_await first_ready(std::move(sources));
      // The keep-alive last: a frame that came in the same turn as a ping that fails (a server
      // that says something, then closes) is handled, not dropped with the loop's end.
      std::stable_partition(ready.begin(), ready.end(),
                            [](const WaitEvent& event) { return !std::holds_alternative<TickEvent>(event); });
      for (auto& event : ready) {
        Step step;
        if (std::holds_alternative<StopEvent>(event)) {
          step = core::Status{};
        } else if (std::holds_alternative<KickEvent>(event)) {
          auto kicked = connected_before(*run_.sessions, kick_.given());
          co_await close_all(std::move(kicked));
        } else if (std::holds_alternative<TickEvent>(event)) {
          next_ping += settings_.limits.keepalive_interval;
          if (!co_await (writer_.send_ping())) step = co_await after_failed_ping();
        } else if (auto* frame = std::get_if<signalling::SignalFrame>(&event)) {
          step = co_await on_frame(std::move(*frame));
        }
        if (step) co_return std::move(*step);
      }
    }
  }

  // A keep-alive that cannot be written means the server has gone. A server that ended sends
  // its close or reset at the same moment, and the reader then says how the connection ended,
  // which is the truer text: give it a moment to say so.
  awaitable<Step> after_failed_ping() {
    asio::steady_timer grace(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    auto outcome = co_await (next_frame(reader_) || grace.async_wait(use_awaitable));
    if (auto* frame = std::get_if<0>(&outcome)) {
      const auto kind = frame->kind;
      if (kind != signalling::SignalFrameKind::text && kind != signalling::SignalFrameKind::binary) {
        co_return co_await on_frame(std::move(*frame));
      }
    }
    co_return core::Status(core::Error("se perdió la conexión con el servidor"));
  }

  awaitable<Step> on_frame(signalling::SignalFrame frame) {
    switch (frame.kind) {
      case signalling::SignalFrameKind::end:
      case signalling::SignalFrameKind::close:
        co_return core::Status(core::Error("el servidor de señalización cerró la conexión"));
      case signalling::SignalFrameKind::error:
        co_return core::Status(core::Error("error de red con el servidor: " + frame.data));
      case signalling::SignalFrameKind::binary:
        co_return std::nullopt;
      case signalling::SignalFrameKind::text:
        break;
    }
    auto message = protocol::read_host_message(frame.data);
    if (!message) co_return std::nullopt;
    if (auto* registered = std::get_if<protocol::RegisteredMessage>(&*message)) {
      run_.host_id = std::move(registered->id);
      events_(host_event::Id{run_.host_id});
      events_(host_event::Password{run_.password});
      co_return std::nullopt;
    }
    if (auto* error = std::get_if<protocol::ServerError>(&*message)) {
      co_return core::Status(core::Error(core::escape_control(error->msg)));
    }
    co_return co_await on_offer(std::get<protocol::RelayedOffer>(std::move(*message)));
  }

  awaitable<Step> send(protocol::ClientMessage message) {
    std::string text = protocol::client_text(message);
    auto sent = co_await writer_.send_text(std::move(text));
    if (!sent) co_return core::Status(sent.error());
    co_return std::nullopt;
  }

  awaitable<Step> on_offer(protocol::RelayedOffer offer) {
    // A connection that has guessed wrong three times is not answered: otherwise one controller
    // could keep the password changing every few milliseconds, and nobody could get in.
    if (run_.failed_connections.silenced(offer.from)) co_return std::nullopt;
    if (!proof_matches(run_.password, run_.host_id, offer.offer, offer.proof)) {
      run_.failed_connections.count(offer.from);
      ++run_.failures;
      events_(host_event::Status{wrong_password_status(run_.failures)});
      protocol::ClientMessage refusal = protocol::RefusalMessage{offer.from, std::string(protocol::refusal_wrong_proof)};
      if (auto step = co_await send(std::move(refusal))) co_return step;
      if (run_.failures >= MAX_PASSWORD_FAILURES) {
        run_.password = new_host_password();
        run_.failures = 0;
        events_(host_event::Status{password_regenerated_status});
        events_(host_event::Password{run_.password});
      }
      co_return std::nullopt;
    }
    if (has_live_session(*run_.sessions)) {
      protocol::ClientMessage refusal = protocol::RefusalMessage{offer.from, std::string(protocol::refusal_busy)};
      co_return co_await send(std::move(refusal));
    }
    co_return co_await negotiate(std::move(offer));
  }

  awaitable<Step> negotiate(protocol::RelayedOffer offer) {
    run_.failures = 0;
    events_(host_event::Status{negotiating_status});

    PeerConnectionPtr peer;
    std::shared_ptr<std::atomic<bool>> end_reported;
    ConnectedAtKick connected_at_kick;
    asio::steady_timer limit(co_await asio::this_coro::executor,
                             settings_.limits.negotiation_timeout);
    auto outcome = co_await (answer_offer(offer, peer, end_reported, connected_at_kick, kick_, run_,
                                          backends_, settings_, events_, files_, control_allowed_,
                                          clipboard_allowed_) ||
                             stop_.wait() || limit.async_wait(use_awaitable));

    std::optional<core::Error> failure;
    if (outcome.index() == 0) {
      auto& answer = std::get<0>(outcome);
      if (answer) {
        protocol::ClientMessage reply = protocol::AnswerMessage{offer.from, std::move(answer).value()};
        if (auto step = co_await send(std::move(reply))) {
          co_await discard(peer, end_reported);
          co_return step;
        }
        {
          std::lock_guard lock(run_.sessions->mutex);
          run_.sessions->entries.push_back(LiveSession{peer, connected_at_kick});
        }
        run_.password = new_host_password();
        events_(host_event::Password{run_.password});
        co_return std::nullopt;
      }
      failure = answer.error();
    } else if (outcome.index() == 1) {
      co_await discard(peer, end_reported);
      co_return core::Status{};
    } else {
      failure = core::Error("tiempo agotado negociando la conexión");
    }
    // A failed negotiation costs this offer only: sharing goes on with the same password.
    events_(host_event::Status{negotiation_failed_status(*failure)});
    co_await discard(peer, end_reported);
    co_return std::nullopt;
  }

  // Closes a peer connection that never joined the session list, without reporting a session
  // end for it: no session began.
  static awaitable<void> discard(PeerConnectionPtr& peer,
                                 const std::shared_ptr<std::atomic<bool>>& end_reported) {
    if (!peer) co_return;
    if (end_reported) end_reported->store(true);
    auto closing = std::exchange(peer, nullptr);
    co_await rtc::async_close(std::move(closing));
  }

  HostBackends backends_;
  HostSettings settings_;
  signalling::SignallingWriter writer_;
  signalling::SignallingReader reader_;
  remote::FileTransfers files_;
  SharedFlag control_allowed_;
  SharedFlag clipboard_allowed_;
  HostEventSink events_;
  core::StopSignal stop_;
  core::Kick kick_;
  HostRun run_;
};

}  // namespace

std::string wrong_password_status(int failures) {
  return "Intento de conexión con contraseña incorrecta (" + std::to_string(failures) + "/" +
         std::to_string(MAX_PASSWORD_FAILURES) + ")";
}

std::string negotiation_failed_status(const core::Error& error) {
  return "No se pudo negociar la conexión: " + error.text();
}

namespace {

awaitable<core::Status> run_host_session(HostBackends backends, HostSettings settings,
                                         std::string server_url, remote::FileTransfers files,
                                         SharedFlag control_allowed, SharedFlag clipboard_allowed,
                                         HostEventSink events, core::StopSignal stop,
                                         core::Kick kick) {
  auto opening = until_stopped(signalling::connect_signalling(std::move(server_url)), stop);
  auto opened = co_await std::move(opening);
  if (!opened) co_return core::Status{};
  if (!*opened) co_return opened->error();
  auto connection = std::move(*opened).value();

  std::string register_text = protocol::client_text(protocol::ClientMessage{protocol::RegisterMessage{}});
  auto registering = until_stopped(connection.writer.send_text(std::move(register_text)), stop);
  auto registered = co_await std::move(registering);
  if (!registered) co_return core::Status{};
  if (!*registered) co_return registered->error();

  HostFlow flow(std::move(backends), std::move(settings), std::move(connection.writer), std::move(connection.reader), std::move(files),
                std::move(control_allowed), std::move(clipboard_allowed), std::move(events),
                std::move(stop), std::move(kick));
  co_return co_await flow.run();
}

}  // namespace

awaitable<core::Status> host_session(HostBackends backends, HostSettings settings,
                                     std::string server_url, remote::FileTransfers files,
                                     SharedFlag control_allowed, SharedFlag clipboard_allowed,
                                     HostEventSink events, core::StopSignal stop, core::Kick kick) {
  auto body = run_host_session(std::move(backends), std::move(settings), std::move(server_url), std::move(files), std::move(control_allowed),
                               std::move(clipboard_allowed), std::move(events), std::move(stop),
                               std::move(kick));
  co_return co_await core::on_new_strand(std::move(body));
}

}  // namespace tervol::session
