#include "server/signalling_session.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "server/clock.hpp"
#include "server/turn_credentials.hpp"

namespace tervol::server {

namespace {

protocol::ServerError hub_error(std::string_view text) { return protocol::ServerError{std::string(text)}; }

void handle_register(SignallingSession& s) {
  std::lock_guard lock(s.state->mutex);
  auto& st = s.state->state;
  if (!st.registration) {
    send_message(s.queue, hub_error(protocol::error_registration_off));
    return;
  }
  auto now = unix_now_secs();
  std::string id = draw_host_id(st);
  st.hosts.emplace(id, HostEntry{s.peer, s.conn, now});
  ++st.hosts_registered;
  log_event(st, "Host registrado " + id + " desde " + s.peer.address().to_string(), now);
  s.registered = true;
  send_message(s.queue, protocol::RegisteredMessage{id});
}

SessionStep handle_connect(SignallingSession& s, const protocol::ConnectMessage& message) {
  if (s.attempts < UINT32_MAX) ++s.attempts;
  {
    std::lock_guard lock(s.state->mutex);
    if (s.attempts > s.state->state.max_attempts) {
      send_message(s.queue, hub_error(protocol::error_too_many_attempts));
      return SessionStep::end;
    }
  }
  const std::string& id = message.id;
  std::shared_ptr<const TurnConfig> turn;
  {
    std::lock_guard lock(s.state->mutex);
    auto& st = s.state->state;
    auto host = st.hosts.find(id);
    if (host == st.hosts.end()) {
      send_message(s.queue, hub_error(protocol::error_unknown_id));
      return SessionStep::go_on;
    }
    ++st.connect_requests;
    log_event(st, "Cliente " + s.peer.address().to_string() + " solicita conexión a " + id);
    s.target = host->second.conn;
    if (auto own = st.connections.find(s.conn); own != st.connections.end()) own->second.target = s.target;
    turn = st.turn;
  }
  send_message(s.queue, protocol::ConnectedMessage{ice_server_list(turn)});
  return SessionStep::go_on;
}

// From a host: to the controller named by "to", when that controller's target is this host.
void forward_to_controller(SignallingSession& s, protocol::ClientSignal message) {
  const auto to = message.to;
  if (!to) return;
  SessionSender destination;
  {
    std::lock_guard lock(s.state->mutex);
    auto& st = s.state->state;
    auto entry = st.connections.find(*to);
    if (entry == st.connections.end() || entry->second.target != s.conn) return;
    destination = entry->second.queue;
  }
  send_message(destination, protocol::SignalToController{std::move(message.data)});
}

// From a controller: to its target host, with the controller's number and fresh ICE servers.
void forward_to_host(SignallingSession& s, protocol::ClientSignal message) {
  SessionSender destination;
  std::shared_ptr<const TurnConfig> turn;
  {
    std::lock_guard lock(s.state->mutex);
    auto& st = s.state->state;
    auto entry = st.connections.find(*s.target);
    if (entry == st.connections.end()) return;
    destination = entry->second.queue;
    turn = st.turn;
  }
  send_message(destination, protocol::SignalToHost{std::move(message.data), s.conn, ice_server_list(turn)});
}

}  // namespace

void send_message(const SessionSender& queue, const protocol::HubMessage& message) {
  queue.send(OutMessage::make_text(protocol::hub_text(message)));
}

SessionStep handle_text_message(SignallingSession& session, std::string_view text) {
  auto request = protocol::read_hub_request(text);
  if (!request) return SessionStep::go_on;

  if (std::holds_alternative<protocol::RegisterMessage>(*request)) {
    if (!session.registered) handle_register(session);
  } else if (auto* connect = std::get_if<protocol::ConnectMessage>(&*request)) {
    if (!session.registered) return handle_connect(session, *connect);
  } else if (auto* signal = std::get_if<protocol::ClientSignal>(&*request)) {
    // A connection that registered acts only as a host, even when it had a target before.
    if (session.registered) {
      forward_to_controller(session, std::move(*signal));
    } else {
      if (++session.signals > max_controller_signals) {
        send_message(session.queue, hub_error(protocol::error_too_many_attempts));
        return SessionStep::end;
      }
      if (session.target) forward_to_host(session, std::move(*signal));
    }
  }
  return SessionStep::go_on;
}

}  // namespace tervol::server
