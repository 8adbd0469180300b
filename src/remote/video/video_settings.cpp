#include "remote/video/video_settings.hpp"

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

bool DrainWatch::stalled(std::uint64_t buffered, Clock::time_point now) {
  if (buffered == 0 || buffered < last_ || !stuck_since_) stuck_since_ = now;
  last_ = buffered;
  return buffered > 0 && now - *stuck_since_ >= limit;
}

}  // namespace tervol::remote
