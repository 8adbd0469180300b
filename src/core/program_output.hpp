#pragma once
// Runs another program without a shell and collects what it writes on standard output: the
// desktop window's open dialog is such a program, and its answer is its output.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"

namespace tervol::core {

struct ProgramOutput {
  int exit_code = -1;  // -1 when a signal ended it
  std::string output;  // standard output, cut at the size the caller allowed
};

// Starts `argv[0]`, looked up on PATH, with `argv` as its arguments, standard input from
// /dev/null and the caller's standard error. Reads its output on the caller's executor while
// it runs (keeping at most `max_output` bytes) and reaps it on the blocking pool, so no runtime
// thread waits for it. Nothing when the program could not be started (not installed, say), and
// nothing when `stop` is notified while it runs: the program is then ended (SIGTERM, SIGKILL
// if it is still there shortly after) and reaped, so no window of it outlives its caller.
[[nodiscard]] awaitable<std::optional<ProgramOutput>> run_program(std::vector<std::string> argv,
                                                                  std::size_t max_output, StopSignal stop);

}  // namespace tervol::core
