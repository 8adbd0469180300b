#pragma once
// What every view of the window draws with, once per frame on the UI thread (update_ui calls
// the views).

#include "gui/gui_state.hpp"
#include "gui/window_control.hpp"
#include "platform/window/fonts.hpp"

namespace tervol::gui {

using Fonts = platform::window::Fonts;

// What every drawing of one frame may use.
struct Frame {
  GuiState& state;
  WindowControl& window;
  const Fonts& fonts;
};

inline constexpr const char* send_file_hover = "También puedes soltar archivos sobre la ventana";

}  // namespace tervol::gui
