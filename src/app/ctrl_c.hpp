#pragma once
// Ctrl+C (SIGINT) and SIGTERM end a command-line session: one stop request, then the default
// action again, so a second Ctrl+C ends a process that does not stop.

#include "core/asio.hpp"
#include "core/async.hpp"

namespace tervol::app {

// Started detached; waits for the first of the two signals (or a failed wait), notifies `stop`
// and ends. The signals are caught from the moment this is called.
void stop_on_ctrl_c(const asio::any_io_executor& executor, core::StopSignal stop);

}  // namespace tervol::app
