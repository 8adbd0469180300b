#pragma once
// Files the user sends from the window, dropped on it or chosen in the file dialog.

#include <filesystem>
#include <vector>

#include "gui/gui_state.hpp"

namespace tervol::gui {

// Queues the files on the connected side: the session's when connected to another computer,
// else this computer's viewer. Any file that no open channel takes sets the red notice.
void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths);

inline constexpr const char* no_peer_for_files = "No hay ningún equipo conectado al que enviar archivos.";

}  // namespace tervol::gui
