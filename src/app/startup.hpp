#pragma once
// Mode dispatch: the command line chooses one of the five modes.

#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::app {

// Sets up console and log, dispatches, and on failure prints "Error: {}" (headline only) and
// ends the process with status 1.
awaitable<void> run_main(std::vector<std::string> args);

// Runs the mode named by args[1]; prints the usage text and exits with status 1 for anything else.
awaitable<core::Status> dispatch_mode(std::vector<std::string> args);

// The 10-line usage text on standard error, then exit status 1.
[[noreturn]] void print_usage();

// Exactly the usage text (for tests and print_usage).
const std::string& usage_text();

}  // namespace tervol::app
