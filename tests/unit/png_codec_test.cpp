#include "remote/clipboard/png_codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/png_samples.hpp"

namespace tervol::remote {
namespace {

using test::flat_grey_png;
using test::simple_png;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

ClipImage rgba(std::uint32_t w, std::uint32_t h, std::string pixels) { return ClipImage{w, h, std::move(pixels)}; }

TEST(PngCodec, DecodesEveryLayoutToRgba) {
  const std::string grey = bytes({0, 128, 255, 7});
  const std::string grey_alpha = bytes({10, 0, 20, 128, 30, 255, 40, 77});
  const std::string rgb = bytes({1, 2, 3, 4, 5, 6});
  const std::string four = bytes({1, 2, 3, 4, 5, 6, 7, 8});
  const std::uint16_t deep[] = {0x1234, 0xABCD};
  const std::string map = bytes({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0});
  const std::string indexes = bytes({2, 0, 1, 1});
  struct Row {
    const char* name;
    std::string png;
    ClipImage expected;
  };
  const Row rows[] = {
      {"grey", simple_png(2, 2, PNG_FORMAT_GRAY, grey.data()),
       rgba(2, 2, bytes({0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 7, 7, 7, 255}))},
      {"grey with alpha", simple_png(2, 2, PNG_FORMAT_GA, grey_alpha.data()),
       rgba(2, 2, bytes({10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255, 40, 40, 40, 77}))},
      {"RGB", simple_png(2, 1, PNG_FORMAT_RGB, rgb.data()), rgba(2, 1, bytes({1, 2, 3, 255, 4, 5, 6, 255}))},
      {"RGBA", simple_png(1, 2, PNG_FORMAT_RGBA, four.data()), rgba(1, 2, four)},
      {"16-bit grey keeps the high byte", simple_png(2, 1, PNG_FORMAT_LINEAR_Y, deep),
       rgba(2, 1, bytes({0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}))},
      {"palette with transparency", simple_png(2, 2, PNG_FORMAT_RGBA_COLORMAP, indexes.data(), map.data(), 3),
       rgba(2, 2, bytes({0, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 128, 0, 255, 0, 128}))},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.png.empty()) << row.name;
    EXPECT_EQ(png_decode_rgba(row.png), row.expected) << row.name;
  }
}

TEST(PngCodec, EncodeThenDecodeGivesThePixelsBack) {
  ClipImage image{37, 11, {}};
  for (std::uint32_t i = 0; i < image.width * image.height * 4; ++i) {
    image.rgba.push_back(static_cast<char>(i * 31 + (i >> 7)));
  }
  for (auto effort : {PngEffort::standard, PngEffort::fast}) {
    auto png = png_encode_rgba(image, effort);
    ASSERT_TRUE(png);
    EXPECT_EQ(png_decode_rgba(*png), image);
  }
}

TEST(PngCodec, EncodeNeedsEveryPixel) {
  EXPECT_FALSE(png_encode_rgba(ClipImage{2, 2, std::string(15, 'x')}));
  EXPECT_FALSE(png_encode_rgba(ClipImage{0, 2, {}}));
  EXPECT_TRUE(png_encode_rgba(ClipImage{2, 2, std::string(16, 'x')}));
}

TEST(PngCodec, Limits) {
  const PngLimits limits{};
  struct Row {
    const char* name;
    std::uint32_t width, height;
    bool accepted;
  };
  const Row rows[] = {
      {"the widest allowed", 16384, 10, true},
      {"wider than 16384", 20000, 10, false},
      {"taller than 16384", 10, 16385, false},
      {"16,000,000 pixels", 4000, 4000, true},
      {"20,000,000 pixels", 5000, 4000, false},
  };
  for (const auto& row : rows) {
    const std::string png = flat_grey_png(row.width, row.height);
    ASSERT_FALSE(png.empty()) << row.name;
    auto image = png_decode_rgba(png, limits);
    EXPECT_EQ(image.has_value(), row.accepted) << row.name;
    if (image) {
      EXPECT_EQ(image->rgba.size(), std::size_t{row.width} * row.height * 4) << row.name;
    }
  }
}

TEST(PngCodec, RejectsDamagedFiles) {
  const std::string good = flat_grey_png(64, 64);
  std::string bad_crc = good;
  bad_crc[29] ^= 0x01;  // inside the IHDR chunk's CRC
  const std::string rows[] = {
      "",
      "not a png at all",
      good.substr(0, 8),
      good.substr(0, good.size() / 2),
      bad_crc,
  };
  for (const auto& row : rows) EXPECT_FALSE(png_decode_rgba(row)) << row.size();
  EXPECT_TRUE(png_decode_rgba(good));
}

}  // namespace
}  // namespace tervol::remote
