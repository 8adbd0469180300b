// Entry point: build the runtime, run the main body on it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "app/startup.hpp"

// Last: Xlib #defines names such as Status.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
  // Every thread that talks to X opens its own Display; Xlib still needs this before any call.
  XInitThreads();
  // A peer that vanishes mid-write must surface as an error on that socket, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);

  std::optional<tervol::core::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  runtime->block_on(tervol::app::run_main(std::move(args)));
  // block_on has stopped the runtime and joined its threads. Threads that are not the runtime's
  // (a capture thread finishing its round, the WebRTC stack's) may still post to it, so it is
  // never destroyed: the process ends here.
  std::fflush(nullptr);
  std::_Exit(0);
}
