#pragma once
// Screen capture on X11: MIT-SHM (XShmGetImage into a shared segment) when the server is local,
// else XGetImage. Probed when the grabber opens; losing MIT-SHM is said once per process.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "remote/screens/screen_source.hpp"

namespace tervol::platform::x11 {

// A grabber on its own connection to `display_name` (empty: DISPLAY). Fails when the display
// cannot be opened or its pixels are not 32-bit BGRX (depth 24 or 32, little-endian).
[[nodiscard]] core::Result<std::unique_ptr<remote::ScreenGrabber>> open_x11_grabber(
    const std::string& display_name);

}  // namespace tervol::platform::x11
