#pragma once
// One frame's worth of the window's input, recorded in arrival order by the window's own
// callbacks (ahead of the UI toolkit's, which sees the same events after us). Plain values: input
// capture reads a recorded frame as a pure function, and tests write frames by hand.
//
// Positions are in the window's coordinates, the ones the UI toolkit draws in.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tervol::platform::window {

// Modifier keys held, told apart by the keysym of the key that holds them: AltGr
// (ISO_Level3_Shift, Mode_switch) is not Alt.
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
  bool altgr = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

namespace record {
struct Key {
  int key = 0;                // GLFW_KEY_* (the key's position on a US keyboard)
  std::uint32_t keysym = 0;   // the current layout's keysym for the key, level 0; 0 when unknown
  bool pressed = false;       // false: released
  bool repeat = false;        // an automatic repeat of a held key
  Modifiers mods;             // held once this event has happened
  friend bool operator==(const Key&, const Key&) = default;
};
struct Text {  // one character typed (never a control character from the window system)
  char32_t codepoint = 0;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Move {
  Point at;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Button {
  int button = 0;  // GLFW_MOUSE_BUTTON_*: 0 left, 1 right, 2 middle, more for extra buttons
  bool pressed = false;
  Point at;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Wheel {  // in notches (lines); down and right are positive
  float right = 0;
  float down = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct Enter {
  friend bool operator==(const Enter&, const Enter&) = default;
};
struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
struct Drop {  // files dropped on the window, as file-system paths
  std::vector<std::string> paths;
  friend bool operator==(const Drop&, const Drop&) = default;
};
}  // namespace record

using InputRecord = std::variant<record::Key, record::Text, record::Move, record::Button,
                                 record::Wheel, record::Enter, record::Leave, record::Drop>;

struct FrameInput {
  std::optional<Point> pointer_at_start;  // over the window when the frame began
  std::vector<InputRecord> events;        // in arrival order
  Modifiers mods;                         // held at the end of the frame
  std::optional<Point> pointer;           // over the window at the end of the frame
};

}  // namespace tervol::platform::window
