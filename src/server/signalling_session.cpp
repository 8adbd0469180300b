#include "server/signalling_session.hpp"

#include <mutex>
#include <string>

#include "server/clock.hpp"
#include "server/ice_servers.hpp"

namespace tervol::server {

namespace {

core::Json error_message(std::string_view text) { return core::Json{{"msg", text}, {"t", "error"}}; }

// "to" of a host's "signal": a JSON integer that is not negative.
std::optional<std::uint64_t> connection_number(const core::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

core::Json data_of(const core::Json& message) {
  auto it = message.find("data");
  return it != message.end() ? *it : core::Json(nullptr);
}

void handle_register(SignallingSession& s) {
  std::lock_guard lock(s.state->mutex);
  auto& st = s.state->state;
  if (!st.registration) {
    send_json(s.queue, error_message("registro de hosts deshabilitado"));
    return;
  }
  auto now = unix_now_secs();
  std::string id = draw_host_id(st);
  st.hosts.emplace(id, HostEntry{s.peer, s.conn, now});
  ++st.hosts_registered;
  log_event(st, "Host registrado " + id + " desde " + s.peer.address().to_string(), now);
  s.registered = true;
  send_json(s.queue, core::Json{{"id", id}, {"t", "registered"}});
}

SessionStep handle_connect(SignallingSession& s, const core::Json& message) {
  if (s.attempts < UINT32_MAX) ++s.attempts;
  {
    std::lock_guard lock(s.state->mutex);
    if (s.attempts > s.state->state.max_attempts) {
      send_json(s.queue, error_message("demasiados intentos"));
      return SessionStep::end;
    }
  }
  auto id_it = message.find("id");
  std::string id = id_it != message.end() && id_it->is_string() ? id_it->get<std::string>() : std::string();
  std::shared_ptr<const TurnConfig> turn;
  {
    std::lock_guard lock(s.state->mutex);
    auto& st = s.state->state;
    auto host = st.hosts.find(id);
    if (host == st.hosts.end()) {
      send_json(s.queue, error_message("ID no encontrado"));
      return SessionStep::go_on;
    }
    ++st.connect_requests;
    log_event(st, "Cliente " + s.peer.address().to_string() + " solicita conexión a " + id);
    s.target = host->second.conn;
    if (auto own = st.connections.find(s.conn); own != st.connections.end()) own->second.target = s.target;
    turn = st.turn;
  }
  send_json(s.queue, core::Json{{"ice", ice_server_list(turn)}, {"t", "connected"}});
  return SessionStep::go_on;
}

// From a host: to the controller named by "to", when that controller's target is this host.
void forward_to_controller(SignallingSession& s, const core::Json& message) {
  auto to_it = message.find("to");
  if (to_it == message.end()) return;
  auto to = connection_number(*to_it);
  if (!to) return;
  SessionSender destination;
  {
    std::lock_guard lock(s.state->mutex);
    auto& st = s.state->state;
    auto entry = st.connections.find(*to);
    if (entry == st.connections.end() || entry->second.target != s.conn) return;
    destination = entry->second.queue;
  }
  send_json(destination, core::Json{{"data", data_of(message)}, {"t", "signal"}});
}

// From a controller: to its target host, with the controller's number and fresh ICE servers.
void forward_to_host(SignallingSession& s, const core::Json& message) {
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
  send_json(destination,
            core::Json{{"data", data_of(message)}, {"from", s.conn}, {"ice", ice_server_list(turn)}, {"t", "signal"}});
}

}  // namespace

void send_json(const SessionSender& queue, const core::Json& value) {
  queue.send(OutMessage::make_text(core::to_compact(value)));
}

SessionStep handle_text_message(SignallingSession& session, std::string_view text) {
  auto message = core::parse_json(text);
  if (!message || !message->is_object()) return SessionStep::go_on;
  auto kind_it = message->find("t");
  if (kind_it == message->end() || !kind_it->is_string()) return SessionStep::go_on;
  const auto& kind = kind_it->get_ref<const std::string&>();

  if (kind == "register") {
    if (!session.registered) handle_register(session);
  } else if (kind == "connect") {
    if (!session.registered) return handle_connect(session, *message);
  } else if (kind == "signal") {
    // A connection that registered acts only as a host, even when it had a target before.
    if (session.registered) {
      forward_to_controller(session, *message);
    } else {
      if (++session.signals > max_controller_signals) {
        send_json(session.queue, error_message("demasiados intentos"));
        return SessionStep::end;
      }
      if (session.target) forward_to_host(session, *message);
    }
  }
  return SessionStep::go_on;
}

}  // namespace tervol::server
