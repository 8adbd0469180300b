#pragma once
// The atoms of the CLIPBOARD exchange, interned once per connection.

#include <array>

struct _XDisplay;

namespace tervol::platform::x11 {

using XAtom = unsigned long;
using XWindowId = unsigned long;
using XTimestamp = unsigned long;

struct SelectionAtoms {
  XAtom clipboard = 0;
  XAtom targets = 0;
  XAtom utf8_string = 0;
  XAtom string = 0;  // XA_STRING: ISO 8859-1
  XAtom text = 0;
  XAtom text_plain_utf8 = 0;  // "text/plain;charset=utf-8"
  XAtom image_png = 0;
  XAtom incr = 0;
  XAtom atom = 0;  // XA_ATOM, the type of a TARGETS answer
  XAtom clock = 0;  // a property of our own window, changed only to learn the server's time
  // Properties that our conversions use in turn, so that a late answer to a request that timed
  // out is never taken for the answer to the next one.
  std::array<XAtom, 8> transfer{};
};

[[nodiscard]] SelectionAtoms intern_selection_atoms(_XDisplay* display);

}  // namespace tervol::platform::x11
