#pragma once
// The home view: sharing this computer on the left, connecting to another one on the right.

#include "gui/views.hpp"

namespace tervol::gui {

void draw_home(Frame& frame);
void draw_host_panel(Frame& frame);
void draw_connect_panel(Frame& frame);

}  // namespace tervol::gui
