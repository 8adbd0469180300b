#pragma once
// The controller's offer exchange: the complete offer (every candidate in it) goes to the host
// with the connection proof; the host's answer is applied, or its refusal becomes the error.

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "rtc/peer_connection.hpp"
#include "protocol/signal_messages.hpp"
#include "signalling/signalling.hpp"

namespace tervol::session {

// No time limit of its own: the caller bounds it.
[[nodiscard]] awaitable<core::Status> connect_signalling_offer(
    const std::string& host_id, const std::string& password,
    rtc::PeerConnectionPtr peer, signalling::SignallingWriter& writer, signalling::SignallingReader& reader);

// The controller's reading of signalling frames while it waits for one reply: the message, or
// nothing for a frame it skips, or the error that ends the wait (the stream ended, a transport
// error, a text that is not JSON).
[[nodiscard]] core::Result<std::optional<protocol::ControllerMessage>> read_controller_frame(
    const signalling::SignalFrame& frame);

// "el equipo remoto rechazó la conexión: {}"
[[nodiscard]] std::string refusal_error_text(const std::string& reason);

}  // namespace tervol::session
