#pragma once
// The window's fonts: DejaVu from the system's fonts folder, each at its size in points times
// the window's content scale; ImGui's own font at the same sizes when a DejaVu file is missing.

#include <filesystem>

struct ImFont;

namespace tervol::platform::window {

struct Fonts {
  ImFont* body = nullptr;           // DejaVu Sans 15: the default text
  ImFont* small = nullptr;          // DejaVu Sans 12: small text
  ImFont* strong = nullptr;         // DejaVu Sans Bold 15: emphasised text
  ImFont* heading = nullptr;        // DejaVu Sans Bold 18: panel headings
  ImFont* title = nullptr;          // DejaVu Sans Bold 26: the window's title line
  ImFont* mono = nullptr;           // DejaVu Sans Mono 15: ID and password fields
  ImFont* mono_password = nullptr;  // DejaVu Sans Mono Bold 24: the one-time password
  ImFont* mono_id = nullptr;        // DejaVu Sans Mono Bold 30: this computer's ID
};

// Sizes in points.
inline constexpr float body_size = 15;
inline constexpr float small_size = 12;
inline constexpr float heading_size = 18;
inline constexpr float title_size = 26;
inline constexpr float password_size = 24;
inline constexpr float id_size = 30;

inline const std::filesystem::path dejavu_folder = "/usr/share/fonts/truetype/dejavu";

// Adds the fonts to the current ImGui context's atlas (body first, so it is the default).
// Before the renderer builds its font texture.
[[nodiscard]] Fonts load_fonts(float scale, const std::filesystem::path& folder = dejavu_folder);

}  // namespace tervol::platform::window
