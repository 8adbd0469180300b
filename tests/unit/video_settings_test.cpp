#include "remote/video_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tervol::remote {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(EnvNumberOr, Table) {
  struct Row {
    const char* value;
    std::uint64_t expected;
  };
  const Row rows[] = {
      {nullptr, 42}, {"", 42}, {"7", 7}, {"+7", 7}, {"0", 0}, {"+", 42}, {"-1", 42}, {" 7", 42}, {"7 ", 42},
      {"7x", 42}, {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 42},
  };
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_TEST_NUMBER", row.value);
    EXPECT_EQ(env_number_or("TERVOL_TEST_NUMBER", 42), row.expected) << (row.value ? row.value : "(unset)");
  }
}

TEST(VideoSettingsFromEnv, QualityIsClamped) {
  struct Row {
    const char* quality;
    std::uint8_t expected;
  };
  const Row rows[] = {{nullptr, 60}, {"10", 20}, {"95", 90}, {"7x", 60}, {" 70", 60}, {"75", 75}, {"+20", 20}};
  for (const auto& row : rows) {
    ScopedEnv env("TERVOL_QUALITY", row.quality);
    EXPECT_EQ(video_settings_from_env().quality, row.expected) << (row.quality ? row.quality : "(unset)");
  }
  ScopedEnv fps("TERVOL_FPS", "0");
  ScopedEnv width("TERVOL_MAXW", "1280");
  const auto s = video_settings_from_env();
  EXPECT_EQ(s.fps, 0u);
  EXPECT_EQ(s.max_width, 1280u);
}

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
