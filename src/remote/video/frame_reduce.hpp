#pragma once
// Turning captured pixels into the frame that is fingerprinted and encoded: composing several
// monitors onto one canvas, and reducing to at most the configured width by a whole factor
// (a plain block mean). Frames stay BGRX, which the JPEG encoder takes as it is.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "remote/screen_rect.hpp"
#include "remote/screens/screen_source.hpp"

namespace tervol::remote {

// ceil(width / max(max_width, 1)), at least 1.
[[nodiscard]] std::uint64_t reduction_factor(std::uint64_t width, std::uint64_t max_width);

// Reduces `src` to at most `max_width` pixels wide. The result is packed (stride = width × 4):
// `src` itself when it is packed and needs no reduction, else pixels written into `out`, so
// it lives as long as whichever of the two it points into. X bytes of reduced pixels are 0.
// Fails when the buffer is too short or the picture smaller than the factor.
[[nodiscard]] core::Result<BgrxView> reduce_frame(const BgrxView& src, std::uint64_t max_width,
                                                  std::vector<std::uint8_t>& out);

// One monitor of a composed capture: its rectangle as listed and its captured picture
// (packed BGRX, possibly larger than the rectangle where the system scales it).
struct MonitorCapture {
  ScreenRect rect;
  std::vector<std::uint8_t> pixels;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
};

// Composes the captures into a canvas of `target` × scale (scale = largest image width over
// listed width, 1 to 4), black where no monitor lies, later monitors over earlier ones.
// The result points into `canvas`.
[[nodiscard]] BgrxView compose_monitors(std::span<const MonitorCapture> captures,
                                        const ScreenRect& target,
                                        std::vector<std::uint8_t>& canvas);

}  // namespace tervol::remote
