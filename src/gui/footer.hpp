#pragma once
// The home view's footer, the settings window and the file-transfer notice line.

#include "gui/views.hpp"

namespace tervol::gui {

void draw_footer(Frame& frame);
void draw_settings_window(Frame& frame);
// `in_row`: the notice and the button continue the row of the items drawn before them.
void draw_open_received_folder(Frame& frame, bool in_row);

}  // namespace tervol::gui
