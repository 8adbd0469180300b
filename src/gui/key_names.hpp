#pragma once
// The names under which the desktop window sends keys: the names the host's keyboard injection
// accepts ("Enter", "CapsLock", "F13", or the character itself). Pure functions.

#include <cstdint>
#include <optional>
#include <string>

namespace tervol::gui {

// Keys sent with or without modifiers, by the window's key code (GLFW_KEY_*): arrows, Escape,
// Tab, Backspace, Enter (the keypad's too), Insert, Delete, Home, End, PageUp, PageDown, F1–F12.
[[nodiscard]] std::optional<std::string> named_key(int key);

// Any other key, by the current layout's keysym (sent only as part of a shortcut): the
// character the layout puts on it ("c", "-", "'", " ", "ñ"), else the host's name for it
// ("CapsLock", "NumLock", "ScrollLock", "PrintScreen", "Pause", "ContextMenu", "F13"–"F24");
// nothing for a key the host has no name for.
[[nodiscard]] std::optional<std::string> other_key_name(std::uint32_t keysym);

// A typed character is sent unless it is a control character (below 32, or 127 to 159).
[[nodiscard]] bool is_typed_character(char32_t c);

}  // namespace tervol::gui
