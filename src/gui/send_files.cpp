#include "gui/send_files.hpp"

namespace tervol::gui {

void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths) {
  // The computer this window controls comes first, even while a viewer is connected here too.
  const remote::FileTransfers& target =
      state.session && state.session->is_connected ? state.session->files : state.host_files;
  for (const auto& path : paths) {
    remote::FileSendRequest request;  // announced under its own name, kept after sending
    request.path = path;
    if (target.send_slot && remote::queue_file_send(*target.send_slot, std::move(request))) continue;
    state.notice = no_peer_for_files;
    state.notice_is_error = true;
  }
}

}  // namespace tervol::gui
