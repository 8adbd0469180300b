#pragma once
// An Xvfb server for one test: `-noreset` (virtual monitors vanish on a reset), display number
// chosen by the server itself (-displayfd), optional virtual monitors set with xrandr, ended by
// PID when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process_run.hpp"

namespace tervol::test {

struct VirtualMonitor {
  std::string name;      // a leading '*' marks the primary
  std::string geometry;  // "W/mmWxH/mmH+X+Y"
  std::string output;    // "screen" for the first, "none" for the rest
};

class XvfbServer {
 public:
  // Starts `Xvfb -screen 0 WxHx24` plus `extra_args`; display() is empty when it did not come
  // up within 20 s.
  XvfbServer(const std::string& size, const std::vector<VirtualMonitor>& monitors,
             const std::vector<std::string>& extra_args = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number to this descriptor once it accepts clients.
    const int child_fd = 9;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
    const std::string screen = size + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", screen,
                                     "-noreset", "-nolisten", "tcp"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) return;
    display_ = ":" + number;
    for (const auto& m : monitors) {
      if (run_process({"xrandr", "--setmonitor", m.name, m.geometry, m.output}, {"DISPLAY=" + display_}) != 0) {
        display_.clear();
        return;
      }
    }
  }

  ~XvfbServer() { end_process(pid_); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }

  // Two 1920×1080 monitors side by side, the left one primary, on a 3840×1080 screen.
  static std::vector<VirtualMonitor> two_monitors() {
    return {{"*LEFT", "1920/508x1080/286+0+0", "screen"}, {"RIGHT", "1920/508x1080/286+1920+0", "none"}};
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tervol::test
