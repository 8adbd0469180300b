#pragma once
// The X server's monitor list (XRandR 1.5 monitors). A Display is used by the thread that
// opened it only.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/x11/x_connection.hpp"
#include "remote/screens/screen_source.hpp"

struct _XDisplay;

namespace tervol::platform::x11 {

// The monitors of the display's default screen: XRRGetMonitors (active ones) with the EDID
// name of the first output that has one and the RandR monitor name as device name. Without
// RandR 1.5 the whole screen counts as one primary monitor; that is said once per process.
// The display must have been opened with XExtension::randr.
[[nodiscard]] core::Result<std::vector<remote::MonitorInfo>> list_x11_monitors(_XDisplay* display);

}  // namespace tervol::platform::x11
