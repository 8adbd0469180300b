#pragma once
// The controller side: finds the host through the signalling server, builds the peer connection
// with the six data channels, proves the password in the offer exchange, waits for the direct
// connection, then forwards input and screen choices until the session ends.

#include <cstdint>
#include <string>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/queue.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "remote/clipboard/clipboard.hpp"
#include "remote/files/file_transfers.hpp"
#include "rtc/peer_connection.hpp"
#include "session/events.hpp"
#include "session/flow_settings.hpp"
#include "session/host_handlers.hpp"
#include "signalling/signalling.hpp"

namespace tervol::session {

inline constexpr const char* direct_connect_failed =
    "no se pudo establecer la conexión directa (¿firewall o NAT simétrico? el servidor necesita "
    "TURN: ver RD_TURN_* en el README)";

// Everything one connection needs, handed over whole.
struct ConnectRequest {
  std::string server_url;
  std::string host_id;
  std::string password;
  ConnectSettings settings;
  rtc::PeerFactory make_peer;
  remote::ClipboardPtr clipboard;  // this side's clipboard; none: no exchange
  SharedFlag clipboard_allowed;
  remote::FileTransfers files;
  ConnectEventSink events;
  FrameSink frames;
  core::QueueReceiver<std::string> input_queue;
  core::QueueReceiver<std::int64_t> screen_choice;
  core::StopSignal stop;
};

// Success on `stop` (in any phase), when the peer connection ends after having been connected,
// or when every sender of `input_queue` is gone; otherwise the error. A peer connection that
// ends before it was ever connected is the direct-connection failure. The controller pushes its
// clipboard to the host at the start.
[[nodiscard]] awaitable<core::Status> connect_session(ConnectRequest request);

// Reads until the server accepts the connect request: the "ice" value of "connected" (null when
// absent), or the error that ends the wait.
[[nodiscard]] awaitable<core::Result<core::Json>> wait_for_connected(signalling::SignallingReader& reader);

}  // namespace tervol::session
