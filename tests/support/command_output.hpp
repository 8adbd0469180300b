#pragma once
// Runs a command to its end and takes everything it writes on standard output (binary safe),
// within a deadline; the process is ended by PID when the deadline passes.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process_run.hpp"

namespace tervol::test {

// Standard output of a command that ended with status 0, or nothing.
inline std::optional<std::string> command_output(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extra_env = {},
                                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn_process(argv, extra_env, /*quiet=*/false, out[1]);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool complete = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) {
      complete = true;
      break;
    }
    output.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto status = complete ? wait_process(pid, std::max(left, std::chrono::milliseconds(1000))) : std::nullopt;
  if (!status) {
    end_process(pid);
    return std::nullopt;
  }
  if (*status != 0) return std::nullopt;
  return output;
}

}  // namespace tervol::test
