#pragma once
// The X11 input-injection facility: XTest on a connection of its own.
//
// Pointer moves go to root-window pixels; buttons 1–3; the wheel as clicks of buttons 4/5
// (vertical) and 6/7 (horizontal), one per notch. Keys go by keysym: the key of the current
// keymap that gives it on the first two levels of the active layout (a main keyboard key before a
// keypad key; whether Shift is needed counts the locked modifiers, so Caps Lock on the host does
// not turn the case of a typed letter), otherwise a spare keycode (one with no symbols) remapped
// to it. Spare keycodes are used in rotation and a mapping is replaced only when its keycode is
// needed again, because a client that reads its events late looks the keycode up in the keymap as
// it is then: changing it back at once would lose the character. The spare keycodes still holding
// our keysyms are cleared when the backend closes.
//
// A refused request fails with the X server's error text. Pointer moves, buttons and the wheel
// are sent without waiting; end_batch waits once for the server and reports what it refused of
// them. Key events keep their round trip: each reads the keymap anyway. Use from one thread at a
// time, each batch from one thread (see InputBackend).

#include <memory>

#include "core/error.hpp"
#include "remote/input/input_backend.hpp"

namespace tervol::platform::x11 {

// Opens `display_name` (nullptr: $DISPLAY) and checks for XTEST and XKEYBOARD.
[[nodiscard]] core::Result<std::unique_ptr<remote::InputBackend>> open_x11_input(
    const char* display_name = nullptr);

}  // namespace tervol::platform::x11
