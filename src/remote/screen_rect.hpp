#pragma once
// A rectangle of the virtual desktop (root-window pixels on X11).

#include <cstdint>

namespace tervol::remote {

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  bool operator==(const ScreenRect&) const = default;
};

// Positive-area overlap: on each axis the larger left edge lies below the smaller right edge.
// Computed in 64 bits so edges near the 32-bit limits do not wrap.
[[nodiscard]] inline bool rects_overlap(const ScreenRect& a, const ScreenRect& b) {
  const std::int64_t left = a.x > b.x ? a.x : b.x;
  const std::int64_t top = a.y > b.y ? a.y : b.y;
  const std::int64_t ar = std::int64_t{a.x} + a.w, br = std::int64_t{b.x} + b.w;
  const std::int64_t ab = std::int64_t{a.y} + a.h, bb = std::int64_t{b.y} + b.h;
  return left < (ar < br ? ar : br) && top < (ab < bb ? ab : bb);
}

}  // namespace tervol::remote
