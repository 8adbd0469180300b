#include "platform/x11/x11_errors.hpp"
// Xlib defines Status as a macro: our Status is spelled Result<void> below.

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tervol::platform::x11 {
namespace {

struct Watched {
  std::optional<std::string> first_error;
  bool lost = false;
};

std::mutex registry_mutex;
std::map<Display*, Watched>& registry() {
  static std::map<Display*, Watched> r;
  return r;
}

// Xlib calls this with the Display unlocked, on the thread that read the error.
int on_x_error(Display* display, XErrorEvent* event) {
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end() && !it->second.first_error) it->second.first_error = text;
  return 0;
}

// Returning lets the per-connection exit handler decide; connections without one still exit.
int on_io_error(Display*) { return 0; }

void on_connection_lost(Display* display, void*) {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end()) it->second.lost = true;
}

void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

ErrorCatcher::ErrorCatcher(_XDisplay* display) : display_(display) {
  install_handlers_once();
  {
    std::lock_guard lock(registry_mutex);
    registry()[display_] = Watched{};
  }
  XSetIOErrorExitHandler(display_, on_connection_lost, nullptr);
}

ErrorCatcher::~ErrorCatcher() {
  std::lock_guard lock(registry_mutex);
  registry().erase(display_);
}

core::Result<void> ErrorCatcher::sync() {
  if (connection_lost()) return core::Error(x_connection_lost_text);
  XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  auto& w = registry()[display_];
  if (w.lost) return core::Error(x_connection_lost_text);
  if (w.first_error) {
    core::Error e(*w.first_error);
    w.first_error.reset();
    return e;
  }
  return {};
}

bool ErrorCatcher::connection_lost() const {
  std::lock_guard lock(registry_mutex);
  auto it = registry().find(display_);
  return it != registry().end() && it->second.lost;
}

}  // namespace tervol::platform::x11
