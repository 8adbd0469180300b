#pragma once
// The operations behind the window's session buttons. All run on the UI thread; the tasks they
// start run on the window's runtime and report through the UiEventQueue.

#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_state.hpp"

namespace tervol::gui {

// Starts sharing unless it is already on.
void start_sharing(GuiState& state);
// Tells the current sharing task to stop; it reports HostStopped when it has.
void stop_sharing(GuiState& state);

// Checks the connect form, saves the ID, makes the session record and starts its task.
void connect_to_peer(GuiState& state);
// Wakes the session's stop signal ("Cancelar", "Desconectar"); the record goes with ConnectEnded.
void end_connection(GuiState& state);

// Queues the files on the connected side (the session when connected, else this computer's
// viewer); a file that no open channel takes sets the red notice.
void send_files(GuiState& state, const std::vector<std::filesystem::path>& paths);
// The open dialog; the chosen files come back as FilesPicked.
void pick_files_to_send(GuiState& state);

[[nodiscard]] std::string digits_only(const std::string& text);

inline constexpr const char* NO_PEER_FOR_FILES = "No hay ningún equipo conectado al que enviar archivos.";

}  // namespace tervol::gui
