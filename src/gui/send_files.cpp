// Files the user sends from the window, dropped on it or chosen in the file dialog.

#include <mutex>
#include <utility>

#include "gui/bridge.hpp"

namespace tervol::gui {
namespace {

// Hands the request to the send queue of the open "file" channel: false when none is open or
// its sender has gone.
bool queue_on_open_channel(remote::FileSendSlot& slot, remote::FileSendRequest request) {
  std::lock_guard lock(slot.mutex);
  return slot.queue && slot.queue->send(std::move(request));
}

}  // namespace

void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths) {
  // The computer this window controls comes first, even while a viewer is connected here too.
  const remote::FileTransfers& target =
      state.session && state.session->is_connected ? state.session->files : state.host_files;
  for (const auto& path : paths) {
    if (target.send_slot && queue_on_open_channel(*target.send_slot, remote::FileSendRequest{path, std::nullopt, false})) {
      continue;
    }
    state.notice = NO_PEER_FOR_FILES;
    state.notice_is_error = true;
  }
}

}  // namespace tervol::gui
