#include "platform/x11/x11_damage_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "core/console.hpp"
#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_error_trap.hpp"

namespace tervol::platform::x11 {

namespace {

void say_no_damage(const char* why) {
  static std::once_flag said;
  std::call_once(said, [why] {
    core::print_err(std::string("[captura] DAMAGE no disponible (") + why +
                    "): se captura a ritmo fijo aunque la pantalla no cambie");
  });
}

}  // namespace

std::unique_ptr<DamageWatch> DamageWatch::open(Display* display) {
  XUseLock use;
  int event_base = 0, error_base = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(display, &event_base, &error_base) ||
      !XDamageQueryVersion(display, &major, &minor)) {
    say_no_damage("el servidor X no lo ofrece");
    return nullptr;
  }
  XErrorTrap trap(display);
  const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  if (const auto& failure = trap.sync()) {
    say_no_damage(failure->c_str());
    return nullptr;
  }
  // A new damage object reports the whole window at once; the first capture covers that.
  auto watch = std::unique_ptr<DamageWatch>(new DamageWatch(display, damage, event_base));
  (void)watch->wait(std::chrono::milliseconds(0));
  return watch;
}

bool DamageWatch::wait(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (take_damage()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    // Outside the X lock: closes on other threads go on while this waits.
    const int ready = ::poll(&connection, 1, static_cast<int>(left.count()));
    // A broken connection (or a poll that cannot wait): "maybe changed", so the capture that
    // follows reports what is wrong and the frame clock paces the retries.
    if (ready < 0 && errno != EINTR) return true;
    if (ready > 0 && (connection.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  }
}

bool DamageWatch::take_damage() {
  XUseLock use;  // reading events converts DAMAGE's through its process-wide list
  bool damaged = false;
  // XPending flushes what was sent and reads what has arrived, without blocking.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == event_base_ + XDamageNotify) damaged = true;
  }
  if (damaged) {
    // Sent now, so that what is drawn from here on is damage again.
    XDamageSubtract(display_, damage_, None, None);
    XFlush(display_);
  }
  return damaged;
}

}  // namespace tervol::platform::x11
