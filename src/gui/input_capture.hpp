#pragma once
// Remote input capture: one recorded frame of the window's input that concerns the drawn remote
// picture, turned into "input" events for the host. A pure function of the frame and the state
// it carries between frames; UI thread.
//
// Keys go out at their place in the frame, modifiers included, so a whole Ctrl+C inside one
// frame still reaches the host as a shortcut; a key whose press went out always gets its
// release under the same name.

#include <string>

#include "core/json.hpp"
#include "gui/input_capture_state.hpp"
#include "platform/window/frame_input.hpp"

namespace tervol::gui {

// Where the remote picture was drawn this frame, in window coordinates.
struct ImageRect {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};

// The frame's events for the host, as a JSON array (possibly empty), in the frame's order with
// the last pointer move inside the picture at the end. `keyboard`: the remote picture has the
// keyboard focus (keys and text go out only then; releases of keys already sent always do).
[[nodiscard]] core::Json collect_input_events(InputCaptureState& state,
                                              const platform::window::FrameInput& frame,
                                              const ImageRect& rect, bool keyboard);

// The "input" message for a non-empty list: one compact JSON array.
[[nodiscard]] std::string input_message(const core::Json& events);

}  // namespace tervol::gui
