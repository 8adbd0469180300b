#pragma once
// X errors as failure values. Xlib reports protocol errors through one process-wide handler whose
// default ends the process, and a lost connection through a handler that exits; this catcher
// records them per connection instead, so a refused request becomes an Error with the X
// server's own text and a vanished server leaves the process running.
//
// Every module that owns a Display should watch it with an ErrorCatcher: the process-wide
// handlers are installed once and hand each error to the catcher of its connection (errors of
// connections nobody watches are dropped).

#include "core/error.hpp"

struct _XDisplay;

namespace tervol::platform::x11 {

class ErrorCatcher {
 public:
  explicit ErrorCatcher(_XDisplay* display);
  ~ErrorCatcher();
  ErrorCatcher(const ErrorCatcher&) = delete;
  ErrorCatcher& operator=(const ErrorCatcher&) = delete;

  // Waits until the server has handled every request sent so far and returns the first error
  // among them (XGetErrorText's text), or the lost connection. Clears the recorded error.
  [[nodiscard]] core::Result<void> sync();
  // The connection broke; every later call on the Display fails at once.
  [[nodiscard]] bool connection_lost() const;

 private:
  _XDisplay* display_;
};

// The failure text of a broken X connection.
inline constexpr const char* x_connection_lost_text = "se perdió la conexión con el servidor X";

}  // namespace tervol::platform::x11
