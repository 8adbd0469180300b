#include "remote/video/jpeg_strips.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "remote/video/jpeg_encoder.hpp"
#include "support/desktop_pattern.hpp"

namespace tervol::remote {
namespace {

struct Picture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  BgrxView view() const { return {pixels.data(), width, height, std::size_t{width} * 4, pixels.size()}; }
  // Rows [top, top + rows) as a frame of its own.
  BgrxView rows(std::uint32_t top, std::uint32_t rows) const {
    return {pixels.data() + std::size_t{top} * width * 4, width, rows, std::size_t{width} * 4,
            std::size_t{rows} * width * 4};
  }
};

// The synthetic desktop; below its smallest width, a gradient with a little noise.
Picture picture(std::uint32_t w, std::uint32_t h, std::uint64_t seed = 1) {
  if (w >= 16) return {test::desktop_pattern(int(w), int(h), seed), w, h};
  Picture pic{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  for (std::size_t i = 0; i < pic.pixels.size(); ++i) {
    pic.pixels[i] = static_cast<std::uint8_t>(i / (4 * w) + ((i * 2654435761u) >> 28));
  }
  return pic;
}

// Decodes strictly (a warning fails) to packed BGRX, checking the size on the way.
std::optional<std::vector<std::uint8_t>> strict_decode(const std::vector<std::uint8_t>& jpeg, std::uint32_t w,
                                                       std::uint32_t h) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) != 0 ||
      width != int(w) || height != int(h) || subsamp != TJSAMP_420) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), out.data(), width, width * 4, height, TJPF_BGRX,
                    TJFLAG_STOPONWARNING) != 0) {
    return std::nullopt;
  }
  return out;
}

int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 != 3) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
  }
  return largest;
}

bool has_restart_interval(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return false;  // the scan began without one
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD) return true;
  }
  return false;
}

TEST(StripLayout, Table) {
  struct Row {
    std::uint32_t w, h, max;
    std::optional<StripLayout> layout;
  };
  const Row rows[] = {
      {1920, 1080, 4, StripLayout{272, 4, 120 * 17}},
      {1921, 1081, 4, StripLayout{272, 4, 121 * 17}},
      {1920, 256, 4, StripLayout{64, 4, 120 * 4}},
      {1920, 256, 3, StripLayout{96, 3, 120 * 6}},
      {16, 260, 4, StripLayout{80, 4, 5}},  // 17 MCU rows: 5, 5, 5 and 2
      {1920, 1080, 2, StripLayout{544, 2, 120 * 34}},
      {1920, 255, 4, std::nullopt},    // too low to gain
      {1920, 1080, 1, std::nullopt},   // one strip: encoded whole
      {65535, 1080, 4, std::nullopt},  // 4096 × 17 MCUs exceed a restart interval
      {65535, 256, 4, StripLayout{64, 4, 4096 * 4}},
      {0, 1080, 4, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "/" + std::to_string(row.max));
    const auto got = strip_layout(row.w, row.h, row.max);
    ASSERT_EQ(got.has_value(), row.layout.has_value());
    if (!got) continue;
    EXPECT_EQ(got->rows_per_strip, row.layout->rows_per_strip);
    EXPECT_EQ(got->strips, row.layout->strips);
    EXPECT_EQ(got->restart_interval, row.layout->restart_interval);
  }
}

TEST(StripEncoding, DecodesLikeTheWholeEncoding) {
  struct Row {
    std::uint32_t w, h, max_strips;
    bool spliced;
  };
  const Row rows[] = {
      {1920, 1080, 4, true}, {1921, 1081, 4, true}, {640, 480, 4, true},  {1000, 333, 3, true},
      {17, 300, 4, true},    {1, 256, 4, true},     {3000, 257, 2, true}, {1920, 1080, 1, false},
      {640, 255, 4, false},  {16, 16, 4, false},    {1, 1, 4, false},
  };
  JpegEncoder whole(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "/" + std::to_string(row.max_strips));
    const auto pic = picture(row.w, row.h, row.w + row.h);
    JpegEncoder strips(row.max_strips);
    for (int quality : {60, 90}) {
      const auto jpeg = strips.encode(pic.view(), quality);
      const auto reference = whole.encode(pic.view(), quality);
      ASSERT_TRUE(jpeg);
      ASSERT_TRUE(reference);
      EXPECT_EQ(has_restart_interval(*jpeg), row.spliced);
      const auto decoded = strict_decode(*jpeg, row.w, row.h);
      const auto expected = strict_decode(*reference, row.w, row.h);
      ASSERT_TRUE(decoded);
      ASSERT_TRUE(expected);
      EXPECT_LE(largest_difference(*decoded, *expected), 2) << quality;
    }
  }
}

TEST(StripEncoding, SplicesWhatTheCallerCut) {
  const auto pic = picture(640, 480);
  const auto layout = strip_layout(640, 480, 4);
  ASSERT_TRUE(layout);
  JpegEncoder whole(1);
  std::vector<std::vector<std::uint8_t>> parts;
  for (std::uint32_t top = 0; top < pic.height; top += layout->rows_per_strip) {
    parts.push_back(*whole.encode(pic.rows(top, std::min(layout->rows_per_strip, pic.height - top)), 60));
  }
  const auto spans = [&] { return std::vector<std::span<const std::uint8_t>>(parts.begin(), parts.end()); };
  const auto spliced = splice_strips(spans(), 480, layout->restart_interval);
  ASSERT_TRUE(spliced);
  EXPECT_EQ(*spliced, *JpegEncoder(4).encode(pic.view(), 60));

  // Refused: an interval other than the strips', a strip at another quality, a broken strip.
  EXPECT_FALSE(splice_strips(spans(), 480, layout->restart_interval + 1));
  EXPECT_FALSE(splice_strips(spans(), 0, layout->restart_interval));
  auto kept = parts[1];
  parts[1] = *whole.encode(pic.rows(layout->rows_per_strip, layout->rows_per_strip), 61);
  EXPECT_FALSE(splice_strips(spans(), 480, layout->restart_interval));
  parts[1] = kept;
  parts[1].resize(parts[1].size() / 2);
  EXPECT_FALSE(splice_strips(spans(), 480, layout->restart_interval));
}

TEST(StripEncoding, RefusesStripsThatAreNotPlainBaseline) {
  const auto pic = picture(320, 64);
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  for (int flags : {TJFLAG_PROGRESSIVE, 0}) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle.get(), pic.pixels.data(), 320, 320 * 4, 64, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                          60, flags),
              0);
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    tjFree(buffer);
    const std::span<const std::uint8_t> one[] = {jpeg, jpeg};
    EXPECT_EQ(splice_strips(one, 128, 20 * 4).has_value(), flags == 0) << flags;
  }
}

}  // namespace
}  // namespace tervol::remote
