#pragma once
// The window's fonts: DejaVu at the sizes the views use, scaled by the window's content scale;
// ImGui's own font when DejaVu is not installed.

struct ImFont;

namespace tervol::gui {

struct Fonts {
  ImFont* normal = nullptr;
  ImFont* small = nullptr;
  ImFont* title = nullptr;     // strong, 26
  ImFont* heading = nullptr;   // strong, 18
  ImFont* mono = nullptr;      // the connect form's fields
  ImFont* id = nullptr;        // monospace strong, 30
  ImFont* password = nullptr;  // monospace strong, 24
};

// Adds the fonts to the current ImGui context's atlas (call before the first frame).
[[nodiscard]] Fonts load_fonts(float scale);

}  // namespace tervol::gui
