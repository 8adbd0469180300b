#pragma once
// X protocol errors as values. Xlib's default error handler ends the process; the first
// XErrorTrap replaces it (once per process) with one that records the error in the trap active
// on the calling thread, and prints any other error as one line instead of exiting.
// Other X11 code should use this trap rather than install its own handler: there is only one.

#include <optional>
#include <string>

struct _XDisplay;

namespace tervol::platform::x11 {

// Lives on one thread, around requests on one Display. Traps nest: a trap takes the errors of
// requests sent on its Display while it is open; an error of an earlier request (which Xlib may
// read while this trap waits for a reply) goes to the enclosing trap.
class XErrorTrap {
 public:
  explicit XErrorTrap(_XDisplay* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // The first error seen so far, without a round trip (enough after a request with a reply).
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  // The sequence number of the request that error() belongs to.
  [[nodiscard]] unsigned long error_serial() const { return error_serial_; }
  // Waits until the server has handled every request sent so far (XSync), then error().
  [[nodiscard]] const std::optional<std::string>& sync();

  // Called by the process-wide handler.
  void record(_XDisplay* display, unsigned long serial, std::string text);

 private:
  _XDisplay* display_;
  XErrorTrap* outer_;
  unsigned long first_serial_;  // the first request sent while this trap is open
  std::optional<std::string> error_;
  unsigned long error_serial_ = 0;
};

}  // namespace tervol::platform::x11
