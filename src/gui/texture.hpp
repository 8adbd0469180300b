#pragma once
// The remote picture's OpenGL texture: made on the first picture, then replaced in place.

#include "gui/frame_slot.hpp"
#include "gui/gui_state.hpp"

namespace tervol::gui {

// Creates the session's texture from the picture, or replaces its content (linear filtering).
void upload_picture(ConnectSession& session, const DecodedPicture& picture);

}  // namespace tervol::gui
