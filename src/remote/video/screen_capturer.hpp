#pragma once
// The capture thread's view of the screens: its own grabber, the monitor list it last read and
// the rectangle the controller chose. Owned and used by the capture thread alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "remote/screen_rect.hpp"
#include "remote/screens/screen_source.hpp"
#include "remote/video/frame_reduce.hpp"

namespace tervol::remote {

struct ScreenCapturer {
  std::unique_ptr<ScreenGrabber> grabber;
  std::vector<MonitorInfo> monitors;  // never empty
  std::optional<ScreenRect> target;   // absent until the first retargeting

  // Buffers kept from frame to frame.
  std::vector<MonitorCapture> captures;
  std::vector<std::uint8_t> canvas;
  std::vector<std::uint8_t> frame;
};

// A capturer over all monitors of `source`, with no target yet. Fails with "no hay monitores"
// for an empty list, else with the facility's own text.
[[nodiscard]] core::Result<ScreenCapturer> first_monitor_or_error(ScreenSource& source);

// Stores the new target, then re-reads the monitors; a failed or empty list keeps the old one.
void relist_capture_monitors(ScreenCapturer& capturer, std::optional<ScreenRect> target);

// The monitors that overlap `target` with a positive area, in list order.
[[nodiscard]] std::vector<MonitorInfo> capture_monitors_for_target(
    std::span<const MonitorInfo> monitors, const ScreenRect& target);

// Captures the target (the primary monitor while there is none) and reduces it to at most
// `max_width`. The frame stays valid until the next call.
[[nodiscard]] core::Result<BgrxView> capture_selection(ScreenCapturer& capturer,
                                                       std::uint64_t max_width);

}  // namespace tervol::remote
