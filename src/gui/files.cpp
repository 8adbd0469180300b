// Sending files from the window: dropped or picked in the open dialog.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/async.hpp"
#include "gui/bridge.hpp"

namespace tervol::gui {

void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths) {
  const remote::FileTransfers& target =
      state.session && state.session->is_connected ? state.session->files : state.host_files;
  for (const auto& path : paths) {
    bool queued = false;
    {
      std::lock_guard lock(target.send_slot->mutex);
      if (target.send_slot->queue) {
        queued = target.send_slot->queue->send(remote::FileSendRequest{path, std::nullopt, false});
      }
    }
    if (!queued) {
      state.notice = NO_PEER_FOR_FILES;
      state.notice_is_error = true;
    }
  }
}

namespace {

// zenity's chosen paths, one per line; nothing when the dialog was cancelled or did not start.
std::vector<std::filesystem::path> run_file_dialog() {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("zenity", "zenity", "--file-selection", "--multiple", "--separator=\n",
           "--title=Enviar archivo", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::filesystem::path> paths;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return paths;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) paths.emplace_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return paths;
}

}  // namespace

void pick_files_to_send(GuiState& state) {
  const UiEventQueue queue = state.ui_events;
  asio::post(core::detail::blocking_pool(), [queue] {
    auto paths = run_file_dialog();
    if (!paths.empty()) queue.push(ui_event::FilesPicked{std::move(paths)});
  });
}

}  // namespace tervol::gui
