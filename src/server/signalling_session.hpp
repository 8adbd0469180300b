#pragma once
// The hub's handling of one signalling connection's messages: "register", "connect" and
// "signal", with answers and forwards pushed onto the connections' outgoing queues. No I/O here;
// the WebSocket side feeds it text messages one at a time.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/json.hpp"
#include "server/server_state.hpp"

namespace tervol::server {

struct SignallingSession {
  std::uint64_t conn = 0;
  boost::asio::ip::tcp::endpoint peer;
  bool registered = false;
  std::optional<std::uint64_t> target;
  std::uint32_t attempts = 0;
  SessionSender queue;
  ServerHandle state;
};

enum class SessionStep { go_on, end };

// One text message of the connection. `end` when the attempt limit ends the session (its error
// answer is already queued).
[[nodiscard]] SessionStep handle_text_message(SignallingSession& session, std::string_view text);

// Compact JSON onto a queue; a closed queue drops it silently.
void send_json(const SessionSender& queue, const core::Json& value);

}  // namespace tervol::server
