#pragma once
// The file dialog for "Enviar archivo": zenity, else kdialog, each started without a shell. The
// window keeps running while it is open; its answer comes back as a UiEvent.

#include "core/asio.hpp"
#include "core/async.hpp"
#include "gui/gui_state.hpp"
#include "gui/ui_event.hpp"

namespace tervol::gui {

// Opens the file dialog and returns at once; chosen files come back as FilesPicked, a cancelled
// dialog gives nothing.
void pick_files_to_send(GuiState& state);
// Waits for the dialog and pushes what was chosen, if anything; a dialog still open when `stop`
// is notified is closed and nothing is pushed.
awaitable<void> pick_files_task(UiEventQueue queue, core::StopSignal stop);

inline constexpr const char* file_dialog_title = "Enviar archivo";

}  // namespace tervol::gui
