#include "platform/window/layout_keysym.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace tervol::platform::window {

std::uint32_t layout_keysym(int scancode) {
  Display* display = glfwGetX11Display();
  if (display == nullptr || scancode < 8 || scancode > 255) return 0;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) state.group = 0;
  return static_cast<std::uint32_t>(
      XkbKeycodeToKeysym(display, static_cast<KeyCode>(scancode), state.group, 0));
}

ModifierKey modifier_of(std::uint32_t keysym) {
  switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
      return ModifierKey::shift;
    case XK_Control_L:
    case XK_Control_R:
      return ModifierKey::ctrl;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return ModifierKey::alt;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return ModifierKey::super;
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
      return ModifierKey::altgr;
    default:
      return ModifierKey::none;
  }
}

}  // namespace tervol::platform::window
