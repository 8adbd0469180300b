#pragma once
// The serve mode's TURN relay task.

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/turn_config.hpp"

namespace tervol::server {

// Appends one line to the server's event log (takes the state's mutex itself).
using EventLogSink = std::function<void(std::string)>;

// Never finishes while it works; only an error ends it. Without a configuration or with an
// external TURN only it does nothing. The integrated relay is not part of this build yet: with
// RD_TURN_LISTEN set it says so once on standard error and carries on doing nothing.
awaitable<core::Status> start_turn_relay(std::shared_ptr<const TurnConfig> config, EventLogSink event_log);

}  // namespace tervol::server
