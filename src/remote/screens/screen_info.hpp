#pragma once
// One monitor of the host as the controller sees it in the screen list.

#include <cstdint>
#include <string>

namespace tervol::remote {

struct ScreenInfo {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool primary = false;

  bool operator==(const ScreenInfo&) const = default;
};

}  // namespace tervol::remote
