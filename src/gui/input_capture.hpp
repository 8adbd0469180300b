#pragma once
// The remote view's input, one frame at a time, as "input" events for the host.

#include "core/json.hpp"
#include "gui/input_capture_state.hpp"

namespace tervol::gui {

struct PictureRect {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};

// This frame's events (a JSON array, possibly empty). `keyboard`: the picture holds the focus.
[[nodiscard]] core::Json collect_input_events(InputCaptureState& state, const PictureRect& rect,
                                              bool keyboard);

}  // namespace tervol::gui
