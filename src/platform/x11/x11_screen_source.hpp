#pragma once
// The X11 screen-capture facility: monitors from XRandR, capture through MIT-SHM.

#include <memory>
#include <string>

#include "remote/screens/screen_source.hpp"

namespace tervol::platform::x11 {

// A facility for `display_name` (empty: the DISPLAY variable). Each list_monitors() call opens
// its own short connection, so any thread may call it; each grabber keeps its own connection.
[[nodiscard]] std::shared_ptr<remote::ScreenSource> make_x11_screen_source(std::string display_name);

}  // namespace tervol::platform::x11
