#pragma once
// The window's per-frame update: applies the queued events, hands dropped files on, moves the
// newest remote picture into its texture, and draws the remote view or the home view.

#include "gui/gui_state.hpp"
#include "gui/views.hpp"
#include "gui/window_control.hpp"

namespace tervol::gui {

// Between ImGui::NewFrame and ImGui::Render, on the UI thread.
void update_ui(GuiState& state, WindowControl& window, const Fonts& fonts);

}  // namespace tervol::gui
