#include "platform/x11/x_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/console.hpp"

namespace tervol::platform::x11 {

namespace {

// Never destroyed: a thread may still close a connection while the process exits.
std::shared_mutex& x_lock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}

enum class Held { none, use, setup };
thread_local Held held = Held::none;

}  // namespace

XSetupLock::XSetupLock() : owns_(held == Held::none) {
  if (held == Held::use) {
    // Waiting here would wait for ourselves.
    core::print_err("[x11] error interno: preparación de X pedida con la conexión en uso");
    std::abort();
  }
  if (owns_) {
    x_lock().lock();
    held = Held::setup;
  }
}

XSetupLock::~XSetupLock() {
  if (!owns_) return;
  held = Held::none;
  x_lock().unlock();
}

XUseLock::XUseLock() : owns_(held == Held::none) {
  if (owns_) {
    x_lock().lock_shared();
    held = Held::use;
  }
}

XUseLock::~XUseLock() {
  if (!owns_) return;
  held = Held::none;
  x_lock().unlock_shared();
}

namespace {

// The first query of an extension on a connection joins the connection to the extension's
// process-wide list (and to the Generic Event one); later queries only look it up.
void set_up(Display* display, XExtension extension) {
  int event_base = 0, error_base = 0, major = 0, minor = 0, opcode = 0;
  switch (extension) {
    case XExtension::shm:
      (void)XShmQueryExtension(display);
      break;
    case XExtension::xtest:
      (void)XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
      break;
    case XExtension::xkb:
      major = XkbMajorVersion;
      minor = XkbMinorVersion;
      (void)XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor);
      break;
    case XExtension::randr:
      (void)XRRQueryExtension(display, &event_base, &error_base);
      break;
    case XExtension::damage:
      (void)XDamageQueryExtension(display, &event_base, &error_base);
      break;
  }
}

// Xlib's own handler for a broken connection ends the process; this one only says so, and the
// per-connection exit handler below then marks the connection dead and returns.
int on_io_error(Display* display) {
  core::print_err(std::string("[x11] se perdió la conexión con la pantalla X ") + DisplayString(display));
  return 0;
}

void on_connection_lost(Display* /*display*/, void* lost) {
  if (lost != nullptr) static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

_XDisplay* open_connection(const char* name, std::initializer_list<XExtension> extensions) {
  XSetupLock setup;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  for (XExtension extension : extensions) set_up(display, extension);
  return display;
}

void close_connection(_XDisplay* display) {
  if (display == nullptr) return;
  XSetupLock setup;
  XCloseDisplay(display);
}

void DisplayCloser::operator()(_XDisplay* display) const { close_connection(display); }

void survive_connection_loss(_XDisplay* display, std::atomic<bool>* lost) {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetIOErrorHandler(on_io_error); });
  XSetIOErrorExitHandler(display, on_connection_lost, lost);
}

core::Result<DisplayPtr> open_display(const std::string& name, std::initializer_list<XExtension> extensions) {
  const char* wanted = name.empty() ? nullptr : name.c_str();
  Display* display = open_connection(wanted, extensions);
  if (display == nullptr) {
    return core::Error("no se pudo abrir la pantalla X \"" + std::string(XDisplayName(wanted)) + "\"");
  }
  survive_connection_loss(display, nullptr);
  return DisplayPtr(display);
}

}  // namespace tervol::platform::x11
