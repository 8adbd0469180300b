#include "remote/video/video_settings.hpp"

#include <gtest/gtest.h>

namespace tervol::remote {
namespace {

TEST(AdaptQuality, Steps) {
  struct Row {
    std::uint8_t quality;
    std::uint64_t buffered;
    bool send;
    std::uint8_t after;
  };
  const Row rows[] = {
      {60, 512001, false, 55}, {34, 600000, false, 30}, {20, 600000, false, 30}, {30, 600000, false, 30},
      {90, 600000, false, 85}, {60, 512000, true, 60},  {60, 32000, true, 60},   {60, 31999, true, 61},
      {74, 0, true, 75},       {75, 0, true, 75},       {90, 0, true, 90},       {20, 0, true, 21},
  };
  for (const auto& row : rows) {
    const auto step = adapt_quality(row.quality, row.buffered);
    EXPECT_EQ(step.send, row.send) << int(row.quality) << " at " << row.buffered;
    EXPECT_EQ(step.quality, row.after) << int(row.quality) << " at " << row.buffered;
  }
}

TEST(AdaptQuality, FourDropsInARow) {
  std::uint8_t q = 60;
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    const auto step = adapt_quality(q, 600000);
    EXPECT_FALSE(step.send);
    q = step.quality;
    seen.push_back(q);
  }
  EXPECT_EQ(seen, (std::vector<int>{55, 50, 45, 40}));
}

}  // namespace
}  // namespace tervol::remote
