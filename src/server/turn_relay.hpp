#pragma once
// The serve mode's TURN relay task: with RD_TURN_LISTEN, the integrated TURN server on that UDP
// address with the time-limited credentials that the signalling server hands out, and the
// periodic re-resolution of a public DNS name.

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/turn_config.hpp"

namespace tervol::server {

// Appends one line to the server's event log (takes the state's mutex itself).
using EventLogSink = std::function<void(std::string)>;

inline constexpr const char* turn_realm = "tervol-link";

// Never finishes while it works; only an error ends it ("no se pudo abrir el puerto UDP {} para
// TURN", "no se pudo iniciar el TURN integrado: {}"). Without a configuration or with an external
// TURN only it does nothing. Cancelling it stops the relay and closes its sockets.
awaitable<core::Status> start_turn_relay(std::shared_ptr<const TurnConfig> config, EventLogSink event_log);

// "no se pudo iniciar el TURN integrado: {cause}", keeping the cause in the chain.
[[nodiscard]] core::Error turn_start_error(const core::Error& cause);

}  // namespace tervol::server
