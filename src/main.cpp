// Entry point: build the runtime, run the main body on it.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "app/startup.hpp"

// Last: Xlib #defines names such as Status.
#include <X11/Xlib.h>

namespace {

tervol::awaitable<void> run_main_into(std::vector<std::string> args, int& exit_status) {
  exit_status = co_await tervol::app::run_main(std::move(args));
}

}  // namespace

int main(int argc, char** argv) {
  // A picture is ~650 kB, and each stage makes one (the spliced JPEG, the copy queued for the
  // sender, the peer's reassembly). Above glibc's default thresholds every such buffer was fresh
  // memory from the kernel, and its page faults cost ~2 ms per picture per stage. Kept in the
  // heap and not trimmed, the same pages serve the next picture.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // Every thread that talks to X opens its own Display; Xlib still needs this before any call.
  XInitThreads();
  // A peer that vanishes mid-write must surface as an error on that socket, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  // The window's event loop must own the main thread, and the window builds its own runtime.
  if (tervol::app::opens_window(args)) return tervol::app::run_window_main(args);

  std::optional<tervol::core::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  int exit_status = 0;
  runtime->block_on(run_main_into(std::move(args), exit_status));
  // block_on has joined every thread that could still post to the runtime (core/runtime.hpp).
  return exit_status;
}
