#pragma once
// The serve mode: the signalling server with its downloads website, the admin panel and the
// TURN relay over one shared server state, until the first of them fails.

#include <functional>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/server_state.hpp"
#include "server/turn_relay.hpp"

namespace tervol::app {

// `operand` is the first operand after "serve", when there is one. Ends only with an error
// (the dispatch prints "Error: {}" and exits with status 1); nothing listens any more then.
awaitable<core::Status> serve_command(std::optional<std::string> operand);

// Runs the three services together: the first error ends the other two and is the result;
// success only when all three end with success.
awaitable<core::Status> serve_all(awaitable<core::Status> signalling, awaitable<core::Status> admin,
                                  awaitable<core::Status> relay);

// Appends a line to the shared event log under the state's mutex.
[[nodiscard]] server::EventLogSink event_log_sink(server::ServerHandle state);

}  // namespace tervol::app
