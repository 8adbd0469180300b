#pragma once
// The video stream's settings (the front end reads them) and its quality steps under
// back-pressure.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tervol::remote {

struct VideoSettings {
  std::uint64_t fps = 15;           // TERVOL_FPS, as read (0 and 1 both mean once a second)
  std::uint64_t max_width = 1920;   // TERVOL_MAXW, as read
  std::uint8_t quality = 60;        // TERVOL_QUALITY, clamped to 20..90
};

// Buffered-amount thresholds of the data channel, in bytes.
inline constexpr std::uint64_t video_drop_above = 512000;
inline constexpr std::uint64_t video_raise_below = 32000;

struct QualityStep {
  bool send = true;          // false: drop this frame
  std::uint8_t quality = 0;  // the quality from now on
};

// One frame's decision given what the channel still has to send: above 512000 bytes the frame
// is dropped and the quality lowered by 5 (never below 30); below 32000 bytes it is sent and a
// quality under 75 raised by 1; otherwise it is sent unchanged.
[[nodiscard]] QualityStep adapt_quality(std::uint8_t quality, std::uint64_t buffered);

// Whether the channel still takes what is sent: a chunk must be accepted within 3 s, so a
// buffered amount that has not gone down for that long means nobody reads the stream any more.
class DrainWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration limit = std::chrono::seconds(3);

  // One look at the buffered amount; true once it has stayed above zero without going down
  // for `limit`.
  [[nodiscard]] bool stalled(std::uint64_t buffered, Clock::time_point now);

 private:
  std::uint64_t last_ = 0;
  std::optional<Clock::time_point> stuck_since_;
};

}  // namespace tervol::remote
