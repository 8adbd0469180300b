#include "platform/x11/x_error_trap.hpp"

#include <X11/Xlib.h>

#include <mutex>

#include "core/console.hpp"

namespace tervol::platform::x11 {

namespace {

thread_local XErrorTrap* active_trap = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::string message = std::string(text) + " (petición " + std::to_string(event->request_code) + "." +
                        std::to_string(event->minor_code) + ")";
  if (active_trap != nullptr) {
    active_trap->record(display, event->serial, std::move(message));
    return 0;
  }
  core::print_err("[x11] error: " + message);
  return 0;
}

}  // namespace

XErrorTrap::XErrorTrap(_XDisplay* display)
    : display_(display), outer_(active_trap), first_serial_(NextRequest(display)) {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(on_x_error); });
  active_trap = this;
}

XErrorTrap::~XErrorTrap() { active_trap = outer_; }

const std::optional<std::string>& XErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

void XErrorTrap::record(_XDisplay* display, unsigned long serial, std::string text) {
  // An error of another connection on this thread, or of a request sent before this trap
  // opened, belongs to the enclosing trap, if any.
  if (display != display_ || serial < first_serial_) {
    if (outer_ != nullptr) {
      outer_->record(display, serial, std::move(text));
    } else {
      core::print_err("[x11] error: " + text);
    }
    return;
  }
  if (!error_) {
    error_ = std::move(text);
    error_serial_ = serial;
  }
}

}  // namespace tervol::platform::x11
