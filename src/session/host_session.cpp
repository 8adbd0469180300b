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

// The sessions stay alive while they close: each reports its own end on the way.
awaitable<void> close_sessions(std::vector<std::shared_ptr<AcceptedSession>> sessions) {
  for (auto& session : sessions) co_await rtc::async_close(session->peer());
}

// The sessions reported connected before the `given`-th kick.
std::vector<PeerConnectionPtr> connected_before(const SessionList& sessions, std::uint64_t given) {
  std::vector<PeerConnectionPtr> peers;
  for (const auto& session : sessions.entries) {
    if (session->connected_at_kick() < given) peers.push_back(session->peer());
  }
  return peers;
}

// What one negotiation has built so far. The negotiator keeps it, so the peer connection can be
// closed whatever happens to the negotiation.
struct Negotiation {
  PeerConnectionPtr peer;
  std::shared_ptr<AcceptedSession> session;
};

class HostFlow {
 public:
  HostFlow(HostRequest request, signalling::SignallingConnection link)
      : request_(std::move(request)), link_(std::move(link)) {}

  // The hosting loop; ends with success on stop, else with the failure. Closes every live
  // session before it returns.
  awaitable<core::Status> run() {
    run_.password = new_host_password();
    auto result = co_await loop();
    auto live = std::exchange(run_.sessions->entries, {});
    co_await close_sessions(std::move(live));
    co_return result;
  }

 private:
  // Nothing: go on waiting. A value: leave the loop with it.
  using Step = std::optional<core::Status>;

  awaitable<core::Status> loop() {
    Clock::time_point next_ping = Clock::now();  // the first keep-alive is due at once
    for (;;) {
      std::vector<awaitable<WaitEvent>> sources;
      sources.push_back(stop_source(request_.stop));
      sources.push_back(kick_source(request_.kick));
      sources.push_back(tick_source(next_ping));
      sources.push_back(frame_source(link_.reader));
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
          auto kicked = connected_before(*run_.sessions, request_.kick.given());
          co_await close_all(std::move(kicked));
        } else if (std::holds_alternative<TickEvent>(event)) {
          next_ping += request_.settings.limits.keepalive_interval;
          if (!co_await (link_.writer.send_ping())) step = co_await after_failed_ping();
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
    auto outcome = co_await (next_frame(link_.reader) || grace.async_wait(use_awaitable));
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
      request_.events(host_event::Id{run_.host_id});
      request_.events(host_event::Password{run_.password});
      co_return std::nullopt;
    }
    if (auto* error = std::get_if<protocol::ServerError>(&*message)) {
      co_return core::Status(core::Error(core::escape_control(error->msg)));
    }
    co_return co_await on_offer(std::get<protocol::RelayedOffer>(std::move(*message)));
  }

  awaitable<Step> send(protocol::ClientMessage message) {
    std::string text = protocol::client_text(message);
    auto sent = co_await link_.writer.send_text(std::move(text));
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
      request_.events(host_event::Status{wrong_password_status(run_.failures)});
      protocol::ClientMessage refusal = protocol::RefusalMessage{offer.from, std::string(protocol::refusal_wrong_proof)};
      if (auto step = co_await send(std::move(refusal))) co_return step;
      if (run_.failures >= MAX_PASSWORD_FAILURES) {
        run_.password = new_host_password();
        run_.failures = 0;
        request_.events(host_event::Status{password_regenerated_status});
        request_.events(host_event::Password{run_.password});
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
    request_.events(host_event::Status{negotiating_status});

    Negotiation made;
    auto answering = within(answer(offer, made), request_.stop,
                            request_.settings.limits.negotiation_timeout,
                            "tiempo agotado negociando la conexión");
    auto answered = co_await std::move(answering);
    if (answered.stopped()) {
      co_await discard(made);
      co_return core::Status{};
    }
    if (!answered) {
      // A failed negotiation costs this offer only: sharing goes on with the same password.
      request_.events(host_event::Status{negotiation_failed_status(answered.error())});
      co_await discard(made);
      co_return std::nullopt;
    }
    protocol::ClientMessage reply = protocol::AnswerMessage{offer.from, std::move(answered).value()};
    if (auto step = co_await send(std::move(reply))) {
      co_await discard(made);
      co_return step;
    }
    // The connection may have ended while the answer was on its way: it then stays out.
    made.session->join_list();
    run_.password = new_host_password();
    request_.events(host_event::Password{run_.password});
    co_return std::nullopt;
  }

  // The answer for one accepted offer, or the failure of a step. `made` is filled as each part
  // exists, so the caller can close the peer connection whatever happens here.
  awaitable<core::Result<std::string>> answer(const protocol::RelayedOffer& offer, Negotiation& made) {
    const HostBackends& backends = request_.backends;
    auto ice = stack_ice_servers(parse_ice_servers(offer.ice));
    auto built = co_await build_peer_connection(backends.make_peer, std::move(ice),
                                                request_.settings.ice_policy);
    if (!built) co_return built.error();
    made.peer = std::move(built).value();
    const PeerConnectionPtr& peer = made.peer;

    const auto executor = co_await asio::this_coro::executor;  // the flow's strand
    made.session = std::make_shared<AcceptedSession>(peer, request_.events, executor, run_.sessions);
    // Enumerating the monitors talks to the display: not on the flow's thread.
    auto enumerate = [&backends] { return remote::new_screen_selection(backends.screens); };
    auto selection = co_await core::run_blocking(enumerate);
    HostChannelContext channels{request_.files,           std::move(selection),
                                made.session,             request_.control_allowed,
                                request_.clipboard_allowed, backends.make_input,
                                request_.settings,        executor,
                                backends.clipboard,       end_session_of(peer),
                                request_.events};
    install_host_handlers(peer, made.session, request_.kick, channels);

    rtc::SessionDescription remote_offer{rtc::SdpType::offer, offer.offer};
    auto remote = co_await rtc::async_set_remote_description(peer, std::move(remote_offer));
    if (!remote) co_return remote.error();
    auto created = co_await rtc::async_create_answer(peer);
    if (!created) co_return created.error();
    rtc::SessionDescription local_answer = std::move(created).value();
    auto local = co_await rtc::async_set_local_description(peer, std::move(local_answer));
    if (!local) co_return local.error();
    co_return co_await gathered_local_sdp(peer);
  }

  // Closes a peer connection that never joined the session list, without reporting a session
  // end for it: no session began.
  static awaitable<void> discard(Negotiation& made) {
    if (!made.peer) co_return;
    if (made.session) made.session->forget();
    auto closing = std::exchange(made.peer, nullptr);
    co_await rtc::async_close(std::move(closing));
  }

  HostRequest request_;
  signalling::SignallingConnection link_;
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

awaitable<core::Status> run_host_session(HostRequest request) {
  auto opening = until_stopped(signalling::connect_signalling(request.server_url), request.stop);
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.outcome();
  auto link = std::move(opened).value();

  std::string register_text =
      protocol::client_text(protocol::ClientMessage{protocol::RegisterMessage{}});
  auto registering = until_stopped(link.writer.send_text(std::move(register_text)), request.stop);
  auto registered = co_await std::move(registering);
  if (!registered) co_return registered.outcome();

  HostFlow flow(std::move(request), std::move(link));
  co_return co_await flow.run();
}

}  // namespace

awaitable<core::Status> host_session(HostRequest request) {
  auto body = run_host_session(std::move(request));
  co_return co_await core::on_new_strand(std::move(body));
}

}  // namespace tervol::session
