#pragma once
// Connections to the X server and its monitor list (XRandR 1.5 monitors). A Display is used by
// the thread that opened it only.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "remote/screen_source.hpp"

struct _XDisplay;

namespace tervol::platform::x11 {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// Opens `name` (empty: the DISPLAY variable). A broken connection does not end the process
// (Xlib's default): the Display just fails every later call.
[[nodiscard]] core::Result<DisplayPtr> open_display(const std::string& name);

// Makes a broken connection set `*lost` (may be null) instead of ending the process.
void survive_connection_loss(_XDisplay* display, std::atomic<bool>* lost);

// The monitors of the display's default screen: XRRGetMonitors (active ones) with the EDID
// name of the first output that has one and the RandR monitor name as device name. Without
// RandR 1.5 the whole screen counts as one primary monitor; that is said once per process.
[[nodiscard]] core::Result<std::vector<remote::MonitorInfo>> list_x11_monitors(_XDisplay* display);

}  // namespace tervol::platform::x11
