#pragma once
// The effect of each UiEvent on the window's state (frame update, step 1).

#include "gui/gui_state.hpp"
#include "gui/window_control.hpp"

namespace tervol::gui {

void apply_ui_event(GuiState& state, UiEvent event, WindowControl& window);

// The notice line's text for a file event, and whether it is an error.
struct NoticeText {
  std::string text;
  bool is_error = false;
};
[[nodiscard]] NoticeText file_notice(const remote::FileEvent& event);

}  // namespace tervol::gui
