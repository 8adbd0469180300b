#pragma once
// Sharing this computer: one task per switch-on, a new attempt after each failure, until the
// task is told to stop. All run on the UI thread; the task runs on the window's runtime, never
// touches the GuiState and reports through the UiEventQueue, each event tagged with its
// generation.

#include "gui/gui_state.hpp"

namespace tervol::gui {

// Starts sharing this computer unless it is already on: a new sharing task with the next
// generation, retrying after each failed attempt until told to stop.
void start_sharing(GuiState& state);
// Tells the current sharing task to stop (the switch shows off at once, and so does the last
// failure's text); the task reports HostStopped when it has ended.
void stop_sharing(GuiState& state);
// "Desconectar al cliente": the host flow closes the live session and keeps sharing.
void disconnect_viewer(GuiState& state);

// What a sharing attempt reports when its flow ended without an error.
inline constexpr const char* host_disconnected_text = "desconectado";

}  // namespace tervol::gui
