#include "platform/x11/selection_atoms.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace tervol::platform::x11 {

SelectionAtoms intern_selection_atoms(Display* display) {
  auto intern = [display](const char* name) { return XInternAtom(display, name, False); };
  SelectionAtoms a;
  a.clipboard = intern("CLIPBOARD");
  a.targets = intern("TARGETS");
  a.utf8_string = intern("UTF8_STRING");
  a.string = XA_STRING;
  a.text = intern("TEXT");
  a.text_plain_utf8 = intern("text/plain;charset=utf-8");
  a.image_png = intern("image/png");
  a.incr = intern("INCR");
  a.atom = XA_ATOM;
  a.clock = intern("TERVOL_CLIPBOARD_CLOCK");
  for (std::size_t i = 0; i < a.transfer.size(); ++i) {
    a.transfer[i] = intern(("TERVOL_CLIPBOARD_" + std::to_string(i)).c_str());
  }
  return a;
}

}  // namespace tervol::platform::x11
