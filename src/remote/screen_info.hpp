#pragma once
// One monitor of the host's screen list, as the "screens" channel carries it.

#include <cstdint>
#include <string>

namespace tervol::remote {

struct ScreenInfo {
  std::string name;    // at most 64 characters when read from a list message
  std::int32_t x = 0;  // left edge on the host's virtual desktop
  std::int32_t y = 0;  // top edge
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool primary = false;

  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

}  // namespace tervol::remote
