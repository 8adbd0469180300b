#pragma once
// What input capture remembers between frames of one connection to another computer.

#include <array>
#include <map>
#include <set>
#include <string>

namespace tervol::gui {

struct InputCaptureState {
  // Held at the end of the previous frame (kept even while nothing is sent, so a change made
  // meanwhile is not reported late).
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool meta = false;
  // A press of the left, middle, right button went out and its release not yet.
  std::array<bool, 3> buttons{};
  // Presses that went out and whose release is still due: the release goes out with the same
  // name whatever the modifiers or the keyboard focus are by then, so the host never keeps a
  // key down. Keys by the window's key code; modifiers by their name ("Shift", "Control", "Alt").
  std::map<int, std::string> keys_down;
  std::set<std::string> modifiers_down;
};

}  // namespace tervol::gui
