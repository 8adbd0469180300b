#pragma once
// A rectangle of the host's desktop, in root-window pixels.

#include <cstdint>

namespace tervol::remote {

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace tervol::remote
