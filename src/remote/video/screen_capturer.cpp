#include "remote/video/screen_capturer.hpp"

#include <algorithm>
#include <cstring>

namespace tervol::remote {

core::Result<ScreenCapturer> first_monitor_or_error(ScreenSource& source) {
  auto grabber = source.open_grabber();
  if (!grabber) return grabber.error();
  auto monitors = (*grabber)->list_monitors();
  if (!monitors) return monitors.error();
  if (monitors->empty()) return core::Error("no hay monitores");
  ScreenCapturer capturer;
  capturer.grabber = std::move(*grabber);
  capturer.monitors = std::move(*monitors);
  return capturer;
}

void relist_capture_monitors(ScreenCapturer& capturer, std::optional<ScreenRect> target) {
  capturer.target = target;
  auto monitors = capturer.grabber->list_monitors();
  if (monitors && !monitors->empty()) capturer.monitors = std::move(*monitors);
}

std::vector<MonitorInfo> capture_monitors_for_target(std::span<const MonitorInfo> monitors,
                                                     const ScreenRect& target) {
  std::vector<MonitorInfo> out;
  for (const auto& m : monitors) {
    if (rects_overlap(m.rect(), target)) out.push_back(m);
  }
  return out;
}

namespace {

core::Result<BgrxView> capture_one(ScreenCapturer& capturer, const ScreenRect& rect,
                                   std::uint64_t max_width) {
  auto image = capturer.grabber->grab(rect);
  if (!image) return image.error();
  return reduce_frame(*image, max_width, capturer.frame);
}

// Copies one grab into a capture slot, packed, since the grabber's view lasts one call.
core::Status keep_capture(ScreenCapturer& capturer, const MonitorInfo& monitor, MonitorCapture& slot) {
  auto image = capturer.grabber->grab(monitor.rect());
  if (!image) return image.error();
  const std::size_t row = std::size_t{image->width} * 4;
  const std::size_t pitch = std::max(image->stride, row);
  if (image->height > 0 && image->size < (image->height - 1) * pitch + row) {
    return core::Error("buffer de captura incompleto (" + std::to_string(image->size) + " < " +
                       std::to_string((image->height - 1) * pitch + row) + ")");
  }
  slot.rect = monitor.rect();
  slot.image_width = image->width;
  slot.image_height = image->height;
  slot.pixels.resize(row * image->height);
  for (std::uint32_t y = 0; y < image->height; ++y) {
    std::memcpy(slot.pixels.data() + y * row, image->data + y * pitch, row);
  }
  return {};
}

}  // namespace

core::Result<BgrxView> capture_selection(ScreenCapturer& capturer, std::uint64_t max_width) {
  if (!capturer.target) {
    auto primary = std::find_if(capturer.monitors.begin(), capturer.monitors.end(),
                                [](const MonitorInfo& m) { return m.primary; });
    const MonitorInfo& chosen = primary != capturer.monitors.end() ? *primary : capturer.monitors.front();
    return capture_one(capturer, chosen.rect(), max_width);
  }
  const ScreenRect target = *capturer.target;
  const auto listed = capture_monitors_for_target(capturer.monitors, target);
  if (listed.empty()) return core::Error("la pantalla elegida ya no existe");
  if (listed.size() == 1 && listed.front().rect() == target) {
    return capture_one(capturer, target, max_width);
  }
  capturer.captures.resize(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (auto kept = keep_capture(capturer, listed[i], capturer.captures[i]); !kept) return kept.error();
  }
  const BgrxView canvas = compose_monitors(capturer.captures, target, capturer.canvas);
  return reduce_frame(canvas, max_width, capturer.frame);
}

}  // namespace tervol::remote
