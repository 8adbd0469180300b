#pragma once
// Mode dispatch: the command line chooses one of the five modes.

#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::app {

// Sets up console and log and dispatches; gives the process's exit status: 0 when the mode
// ended well, 1 after the usage text or after "Error: {}" (headline only) for a failed mode.
awaitable<int> run_main(std::vector<std::string> args);

// True when the command line asks for the desktop window: no first argument, or exactly "gui".
[[nodiscard]] bool opens_window(const std::vector<std::string>& args);

// The desktop window's whole run on the calling (main) thread, outside any runtime, since the
// window builds its own: console and log as run_main sets them up, then run_gui; gives the
// process's exit status as run_main does.
int run_window_main(const std::vector<std::string>& args);

// Runs the mode named by args[1] (never the window: see opens_window); for anything else prints
// the usage text and gives nothing.
awaitable<std::optional<core::Status>> dispatch_mode(std::vector<std::string> args);

// Awaits a mode; an exception that escapes it becomes the mode's error (its what() as the text).
awaitable<std::optional<core::Status>> guard_mode(awaitable<std::optional<core::Status>> mode);

// The 10-line usage text on standard error.
void print_usage();

// Exactly the usage text (for tests and print_usage).
const std::string& usage_text();

}  // namespace tervol::app
