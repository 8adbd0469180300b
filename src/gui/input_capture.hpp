#pragma once
// The remote view's input, one frame at a time, as "input" events for the host.

#include <array>

#include "core/json.hpp"

struct ImVec2;

namespace tervol::gui {

struct InputCaptureState {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  std::array<bool, 3> buttons{};  // left, middle, right: a press went out, its release not yet
};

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
