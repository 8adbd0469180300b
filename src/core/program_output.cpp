#include "core/program_output.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/async.hpp"

extern char** environ;

namespace tervol::core {
namespace {

// Spawn attributes that give the child default signal handling and an empty mask: it must not
// inherit the ignored SIGPIPE of this process or a mask a runtime thread happens to hold.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// How long a program told to end with SIGTERM gets before SIGKILL.
constexpr auto end_grace = std::chrono::milliseconds(500);
constexpr auto end_poll = std::chrono::milliseconds(10);

// Asks the program to end, forces it when it does not within end_grace, and reaps it.
void end_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int round = 0; round < end_grace / end_poll; ++round) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(end_poll);
  }
  ::kill(pid, SIGKILL);
  reap(pid);
}

// Appends what `pipe` gives to `output` (at most `max_output` bytes kept) until it ends.
awaitable<void> read_all(asio::posix::stream_descriptor& pipe, std::string& output, std::size_t max_output) {
  char buffer[4096];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    const std::size_t room = max_output - std::min(max_output, output.size());
    output.append(buffer, std::min(n, room));
    if (ec) co_return;  // end of output (or a broken pipe): the program is ending
  }
}

}  // namespace

awaitable<std::optional<ProgramOutput>> run_program(std::vector<std::string> argv,
                                                    std::size_t max_output, StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  if (argv.empty() || stop.is_set()) co_return std::nullopt;
  int out[2];
  // Close-on-exec, so the child keeps only the copy made on its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) co_return std::nullopt;
  pid_t pid = 0;
  int spawned = 0;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions_, out[1], 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    spawned = ::posix_spawnp(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), environ);
  }
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    co_return std::nullopt;
  }

  ProgramOutput result;
  bool stopped = false;
  {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, out[0]);
    auto ended = co_await (read_all(pipe, result.output, max_output) || stop.wait());
    stopped = ended.index() == 1;
  }
  if (stopped) {
    auto end_child = [pid] { end_program(pid); };  // named: see core/asio.hpp
    co_await run_blocking(end_child);
    co_return std::nullopt;
  }
  auto reap_child = [pid] { return reap(pid); };
  const int status = co_await run_blocking(reap_child);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  co_return result;
}

}  // namespace tervol::core
