#include "remote/video/frame_encoder.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/crypto.hpp"
#include "support/desktop_pattern.hpp"

namespace tervol::remote {
namespace {

TEST(FrameEncoder, FingerprintAloneStartsNoThread) {
  const auto px = tervol::test::desktop_pattern(320, 200);
  const BgrxView frame{px.data(), 320, 200, 320 * 4, px.size()};
  FrameEncoder encoder;
  for (int i = 0; i < 3; ++i) {
    auto looked = encoder.look(frame, 60, false);
    EXPECT_EQ(looked.fingerprint,
              core::fingerprint(std::string_view(reinterpret_cast<const char*>(px.data()), px.size())));
    EXPECT_FALSE(looked.jpeg);
  }
  EXPECT_FALSE(encoder.helper_started());
}

TEST(FrameEncoder, EncodingBesideTheFingerprintGivesTheSameResults) {
  JpegEncoder alone;
  FrameEncoder encoder;
  for (auto [w, h, seed] : {std::tuple{320, 200, 1}, {64, 48, 2}, {1920, 1080, 3}}) {
    const auto px = tervol::test::desktop_pattern(w, h, seed);
    const BgrxView frame{px.data(), std::uint32_t(w), std::uint32_t(h), std::size_t(w) * 4, px.size()};
    auto looked = encoder.look(frame, 60, true);
    EXPECT_EQ(looked.fingerprint, frame_fingerprint(frame)) << w;
    ASSERT_TRUE(looked.jpeg) << w;
    EXPECT_EQ(*looked.jpeg, *alone.encode(frame, 60)) << w;
  }
  EXPECT_TRUE(encoder.helper_started());
}

}  // namespace
}  // namespace tervol::remote
