#include <gtest/gtest.h>

#include <cmath>

#include "remote/video/jpeg_decoder.hpp"
#include "remote/video/jpeg_encoder.hpp"
#include "support/desktop_pattern.hpp"
#include "support/image_compare.hpp"

namespace tervol::remote {
namespace {

TEST(Jpeg, DesktopRoundTripAtQuality90) {
  const int w = 1920, h = 1080;
  const auto desktop = test::desktop_pattern(w, h);
  JpegEncoder encoder;
  auto jpeg = encoder.encode(BgrxView{desktop.data(), w, h, std::size_t(w) * 4, desktop.size()}, 90);
  ASSERT_TRUE(jpeg);
  JpegDecoder decoder;
  auto image = decoder.decode(*jpeg, PixelOrder::bgrx);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, std::uint32_t(w));
  ASSERT_EQ(image->height, std::uint32_t(h));
  EXPECT_GE(test::psnr_bgrx(desktop, image->pixels), 30.0);
}

TEST(Jpeg, EncoderReusesItselfAcrossSizes) {
  JpegEncoder encoder;
  JpegDecoder decoder;
  for (auto [w, h] : {std::pair{64, 48}, {1920, 1080}, {16, 16}, {1, 1}}) {
    const auto px = test::desktop_pattern(w, h, 3);
    auto jpeg = encoder.encode(BgrxView{px.data(), std::uint32_t(w), std::uint32_t(h), std::size_t(w) * 4, px.size()}, 60);
    ASSERT_TRUE(jpeg) << w;
    auto image = decoder.decode(*jpeg, PixelOrder::rgba);
    ASSERT_TRUE(image) << w;
    EXPECT_EQ(image->width, std::uint32_t(w));
    EXPECT_EQ(image->height, std::uint32_t(h));
  }
}

// One image decoded into again and again, across sizes and after a failed decode, always holds
// exactly the last picture: the same pixels a fresh decode gives.
TEST(Jpeg, DecodeIntoReusesTheImage) {
  JpegEncoder encoder;
  JpegDecoder decoder;
  DecodedImage reused;
  const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  for (auto [w, h] : {std::pair{64, 48}, {640, 480}, {16, 16}, {0, 0}, {640, 480}, {1921, 1081}}) {
    if (w == 0) {
      EXPECT_FALSE(decoder.decode_into(junk, PixelOrder::rgba, reused));
      continue;
    }
    const auto px = test::desktop_pattern(w, h, std::uint32_t(w));
    auto jpeg = encoder.encode(BgrxView{px.data(), std::uint32_t(w), std::uint32_t(h), std::size_t(w) * 4, px.size()}, 60);
    ASSERT_TRUE(jpeg) << w;
    ASSERT_TRUE(decoder.decode_into(*jpeg, PixelOrder::rgba, reused)) << w;
    auto fresh = decoder.decode(*jpeg, PixelOrder::rgba);
    ASSERT_TRUE(fresh) << w;
    EXPECT_EQ(reused.width, std::uint32_t(w));
    EXPECT_EQ(reused.height, std::uint32_t(h));
    EXPECT_EQ(reused.pixels, fresh->pixels) << w << "x" << h;
  }
}

TEST(Jpeg, EncoderRefuses) {
  JpegEncoder encoder;
  std::vector<std::uint8_t> row(65536 * 4, 0x80);
  EXPECT_FALSE(encoder.encode(BgrxView{row.data(), 65536, 1, row.size(), row.size()}, 60));  // too wide
  EXPECT_FALSE(encoder.encode(BgrxView{row.data(), 16, 16, 64, row.size()}, 0));
  EXPECT_FALSE(encoder.encode(BgrxView{row.data(), 0, 16, 64, row.size()}, 60));
}

TEST(Jpeg, DecoderRefuses) {
  JpegDecoder decoder;
  const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  EXPECT_FALSE(decoder.decode(junk, PixelOrder::rgba));
  EXPECT_FALSE(decoder.decode({}, PixelOrder::rgba));
  JpegEncoder encoder;
  const auto px = test::desktop_pattern(64, 64);
  auto jpeg = encoder.encode(BgrxView{px.data(), 64, 64, 256, px.size()}, 60);
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(decoder.decode(*jpeg, PixelOrder::rgba, 64 * 64 - 1));
  EXPECT_TRUE(decoder.decode(*jpeg, PixelOrder::rgba, 64 * 64));
}

}  // namespace
}  // namespace tervol::remote
