#include "gui/key_names.hpp"

#include <GLFW/glfw3.h>
#include <xkbcommon/xkbcommon.h>

#include <utility>

#include "core/utf8.hpp"

namespace tervol::gui {

std::optional<std::string> named_key(int key) {
  switch (key) {
    case GLFW_KEY_DOWN: return "ArrowDown";
    case GLFW_KEY_LEFT: return "ArrowLeft";
    case GLFW_KEY_RIGHT: return "ArrowRight";
    case GLFW_KEY_UP: return "ArrowUp";
    case GLFW_KEY_ESCAPE: return "Escape";
    case GLFW_KEY_TAB: return "Tab";
    case GLFW_KEY_BACKSPACE: return "Backspace";
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return "Enter";
    case GLFW_KEY_INSERT: return "Insert";
    case GLFW_KEY_DELETE: return "Delete";
    case GLFW_KEY_HOME: return "Home";
    case GLFW_KEY_END: return "End";
    case GLFW_KEY_PAGE_UP: return "PageUp";
    case GLFW_KEY_PAGE_DOWN: return "PageDown";
    default: break;
  }
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return "F" + std::to_string(key - GLFW_KEY_F1 + 1);
  return std::nullopt;
}

bool is_typed_character(char32_t c) { return c >= 32 && !(c >= 127 && c <= 159); }

std::optional<std::string> other_key_name(std::uint32_t keysym) {
  if (keysym == 0) return std::nullopt;
  const char32_t c = xkb_keysym_to_utf32(keysym);
  if (c != 0 && is_typed_character(c)) {
    std::string name;
    core::append_utf8(name, c);
    return name;
  }
  switch (keysym) {
    case XKB_KEY_Caps_Lock: return "CapsLock";
    case XKB_KEY_Num_Lock: return "NumLock";
    case XKB_KEY_Scroll_Lock: return "ScrollLock";
    case XKB_KEY_Print: return "PrintScreen";
    case XKB_KEY_Pause: return "Pause";
    case XKB_KEY_Menu: return "ContextMenu";
    default: break;
  }
  if (keysym >= XKB_KEY_F13 && keysym <= XKB_KEY_F24) return "F" + std::to_string(keysym - XKB_KEY_F1 + 1);
  return std::nullopt;
}

}  // namespace tervol::gui
