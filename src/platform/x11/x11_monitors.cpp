#include "platform/x11/x11_monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/console.hpp"
#include "platform/x11/edid.hpp"
#include "platform/x11/x_error_trap.hpp"

namespace tervol::platform::x11 {

namespace {

bool has_randr_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) &&
         XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  XErrorTrap trap(display);
  char* text = XGetAtomName(display, atom);
  if (text == nullptr) return {};
  std::string out(text);
  XFree(text);
  return out;
}

std::optional<std::string> output_edid_name(Display* display, RROutput output, Atom edid_atom) {
  XErrorTrap trap(display);  // an output may vanish between the two requests
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XRRGetOutputProperty(display, output, edid_atom, 0, 64, False, False, AnyPropertyType,
                                      &type, &format, &items, &after, &data);
  std::optional<std::string> name;
  if (rc == Success && data != nullptr && format == 8) {
    name = edid_monitor_name(std::span<const std::uint8_t>(data, items));
  }
  if (data != nullptr) XFree(data);
  return name;
}

struct RootSize {
  std::int64_t w;
  std::int64_t h;
};

// The root window's size now: DisplayWidth and DisplayHeight keep the size the screen had when
// the connection opened.
RootSize root_size(Display* display) {
  const int screen = DefaultScreen(display);
  RootSize size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Window root_return = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(display, RootWindow(display, screen), &root_return, &x, &y, &w, &h, &border, &depth) != 0) {
    size = {w, h};
  }
  return size;
}

remote::MonitorInfo whole_screen(Display* display) {
  static std::once_flag said;
  std::call_once(said, [] {
    core::print_err("[pantallas] XRandR 1.5 no disponible: la pantalla X entera se trata como un solo monitor");
  });
  const auto size = root_size(display);
  remote::MonitorInfo m;
  m.w = static_cast<std::uint32_t>(size.w);
  m.h = static_cast<std::uint32_t>(size.h);
  m.primary = true;
  return m;
}

}  // namespace

core::Result<std::vector<remote::MonitorInfo>> list_x11_monitors(_XDisplay* display) {
  XUseLock use;
  std::vector<remote::MonitorInfo> out;
  if (!has_randr_monitors(display)) {
    out.push_back(whole_screen(display));
    return out;
  }
  const Window root = DefaultRootWindow(display);
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  {
    XErrorTrap trap(display);
    monitors = XRRGetMonitors(display, root, True, &count);
    if (monitors == nullptr) {
      return core::Error("no se pudo leer la lista de monitores: " + trap.error().value_or("XRRGetMonitors"));
    }
  }
  const auto screen = root_size(display);
  const Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = monitors[i];
    // A monitor the user defined can reach past the screen (it stays when the screen shrinks):
    // only its part on the screen can be captured, and one wholly off the screen is left out.
    const std::int64_t left = std::max<std::int64_t>(info.x, 0);
    const std::int64_t top = std::max<std::int64_t>(info.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{info.x} + std::max(info.width, 0), screen.w);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{info.y} + std::max(info.height, 0), screen.h);
    if (right <= left || bottom <= top) continue;
    remote::MonitorInfo m;
    m.device_name = atom_name(display, info.name);
    for (int o = 0; o < info.noutput && edid_atom != None; ++o) {
      if (auto name = output_edid_name(display, info.outputs[o], edid_atom)) {
        m.friendly_name = std::move(*name);
        break;
      }
    }
    m.x = static_cast<std::int32_t>(left);
    m.y = static_cast<std::int32_t>(top);
    m.w = static_cast<std::uint32_t>(right - left);
    m.h = static_cast<std::uint32_t>(bottom - top);
    m.primary = info.primary != 0;
    out.push_back(std::move(m));
  }
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace tervol::platform::x11
