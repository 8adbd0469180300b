#include "remote/video_settings.hpp"

#include <algorithm>

namespace tervol::remote {

QualityStep adapt_quality(std::uint8_t quality, std::uint64_t buffered) {
  if (buffered > video_drop_above) {
    const int lowered = std::max(int{quality} - 5, 0);
    return {false, static_cast<std::uint8_t>(std::max(lowered, 30))};
  }
  if (buffered < video_raise_below && quality < 75) return {true, static_cast<std::uint8_t>(quality + 1)};
  return {true, quality};
}

}  // namespace tervol::remote
