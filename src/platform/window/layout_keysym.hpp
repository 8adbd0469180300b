#pragma once
// The current keyboard layout's keysym for a key of the window system (X11 keycode), kept out of
// the other files so Xlib's macros stay here.

#include <cstdint>

struct GLFWwindow;

namespace tervol::platform::window {

// Level 0 of the active group; 0 when the window system has none.
[[nodiscard]] std::uint32_t layout_keysym(int scancode);

// Which modifier a keysym is, for the recorder's bookkeeping.
enum class ModifierKey : std::uint8_t { none, shift, ctrl, alt, super, altgr };
[[nodiscard]] ModifierKey modifier_of(std::uint32_t keysym);

}  // namespace tervol::platform::window
