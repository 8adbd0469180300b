#pragma once
// Screen change notification on X11 through the DAMAGE extension: one damage object over the
// root window (its children included), reporting "not empty" once until it is cleared, so a
// busy screen costs one event per capture and a still one costs nothing.

#include <chrono>
#include <memory>

struct _XDisplay;

namespace tervol::platform::x11 {

class DamageWatch {
 public:
  // A watch on `display`'s root window, or nothing when the server lacks DAMAGE (said once per
  // process: captures then follow the frame clock). The display must outlive the watch, and
  // both are used by one thread. The damage object goes with the connection, so the watch
  // never talks to a server that may be gone. The display must have been opened with
  // XExtension::damage.
  [[nodiscard]] static std::unique_ptr<DamageWatch> open(_XDisplay* display);
  ~DamageWatch() = default;
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  // Waits up to `limit` for damage; on damage clears it (before the caller's capture, so
  // nothing drawn after the capture is lost) and returns true. Also true at once when the
  // connection breaks. Other events are dropped: the capture connection selects none of its own.
  [[nodiscard]] bool wait(std::chrono::milliseconds limit);

 private:
  DamageWatch(_XDisplay* display, unsigned long damage, int event_base)
      : display_(display), damage_(damage), event_base_(event_base) {}

  // Reads what has arrived; on damage clears it and returns true.
  bool take_damage();

  _XDisplay* display_;
  unsigned long damage_;
  int event_base_;
};

}  // namespace tervol::platform::x11
