#include "remote/video_settings.hpp"

#include <algorithm>

#include "core/env.hpp"

namespace tervol::remote {

std::uint64_t env_number_or(const char* name, std::uint64_t fallback) {
  return core::env_unsigned<std::uint64_t>(name, fallback);
}

VideoSettings video_settings_from_env() {
  VideoSettings s;
  s.fps = env_number_or("TERVOL_FPS", 15);
  s.max_width = env_number_or("TERVOL_MAXW", 1920);
  s.quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(env_number_or("TERVOL_QUALITY", 60), 20, 90));
  return s;
}

QualityStep adapt_quality(std::uint8_t quality, std::uint64_t buffered) {
  if (buffered > video_drop_above) {
    const int lowered = std::max(int{quality} - 5, 0);
    return {false, static_cast<std::uint8_t>(std::max(lowered, 30))};
  }
  if (buffered < video_raise_below && quality < 75) return {true, static_cast<std::uint8_t>(quality + 1)};
  return {true, quality};
}

}  // namespace tervol::remote
