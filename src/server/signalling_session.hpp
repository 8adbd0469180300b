#pragma once
// The hub's handling of one signalling connection's messages: "register", "connect" and
// "signal", with answers and forwards pushed onto the connections' outgoing queues. No I/O here;
// the WebSocket side feeds it text messages one at a time.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "protocol/signal_messages.hpp"
#include "server/server_state.hpp"

namespace tervol::server {

struct SignallingSession {
  std::uint64_t conn = 0;
  boost::asio::ip::tcp::endpoint peer;
  bool registered = false;
  std::optional<std::uint64_t> target;
  std::uint32_t attempts = 0;
  std::uint32_t signals = 0;  // "signal" messages of a connection that is not a host
  SessionSender queue;
  ServerHandle state;
};

// "signal" messages taken from one controller connection; the next ends it with "demasiados
// intentos", as the attempt limit does. A controller sends one offer per "connect", so this
// leaves room for every connect the default attempt limit allows while bounding how many proofs
// one connection can have checked.
inline constexpr std::uint32_t max_controller_signals = 10;

enum class SessionStep { go_on, end };

// One text message of the connection. `end` when the attempt limit or the signal limit ends the
// session (its error answer is already queued).
[[nodiscard]] SessionStep handle_text_message(SignallingSession& session, std::string_view text);

// One message onto a queue; a closed queue drops it silently.
void send_message(const SessionSender& queue, const protocol::HubMessage& message);

}  // namespace tervol::server
