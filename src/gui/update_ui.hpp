#pragma once
// The window's per-frame update: applies the queued events, hands dropped files on, moves the
// newest remote picture into its texture, and draws the remote view or the home view.

#include "gui/gui_state.hpp"
#include "gui/views.hpp"
#include "gui/window_control.hpp"

namespace tervol::gui {

// Between ImGui::NewFrame and ImGui::Render, on the UI thread.
void update_ui(GuiState& state, WindowControl& window, const Fonts& fonts);

// After the frame has been presented: the frame trace's line for the remote picture it showed
// first, if any ("[traza] imagen …", times in microseconds of the monotonic clock, and how many
// pictures have arrived and been decoded so far).
void trace_shown_frame(GuiState& state);

}  // namespace tervol::gui
