#pragma once
// Running short helper commands from a test (xrandr and the like): spawned without a shell,
// waited for with a deadline, ended by PID. For a child whose output a test reads, see
// child_process.hpp.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tervol::test {

// Starts argv[0] (looked up in PATH) with the current environment plus `extra_env` ("K=V"),
// its standard output discarded when `quiet`, else sent to `stdout_fd` when that is given.
// Returns the PID, or -1.
inline pid_t spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                           bool quiet = false, int stdout_fd = -1) {
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status once the process ended, or nothing when it is still running at the deadline.
inline std::optional<int> wait_process(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGTERM, then SIGKILL when it has not ended within `grace`; always reaped.
inline void end_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (wait_process(pid, grace)) return;
  kill(pid, SIGKILL);
  wait_process(pid, std::chrono::milliseconds(5000));
}

// Runs a command to its end (bounded), output discarded; its exit status, or -1 when it had to be killed.
inline int run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const pid_t pid = spawn_process(argv, extra_env, /*quiet=*/true);
  if (pid < 0) return -1;
  if (auto rc = wait_process(pid, limit)) return *rc;
  end_process(pid);
  return -1;
}

}  // namespace tervol::test
