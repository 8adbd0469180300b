#pragma once
// The remote view: the toolbar across the top and the remote picture filling the rest.

#include "gui/views.hpp"

namespace tervol::gui {

// The toolbar's requests of this frame, acted on after the toolbar is drawn.
struct ToolbarRequests {
  bool disconnect = false;
  bool fullscreen = false;
  bool send_file = false;
};

void draw_remote_toolbar(Frame& frame, ToolbarRequests& requests);
void draw_remote_view(Frame& frame);

}  // namespace tervol::gui
