#include "remote/video/frame_reduce.hpp"

#include <gtest/gtest.h>

namespace tervol::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packed BGRX picture whose pixel (x, y) is (b, g, r) = (x, y, x + y) mod 256.
Bytes ramp(std::uint32_t w, std::uint32_t h) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(x + y);
      p[3] = 0x77;
    }
  return px;
}

BgrxView view(const Bytes& px, std::uint32_t w, std::uint32_t h) { return {px.data(), w, h, std::size_t(w) * 4, px.size()}; }

TEST(ReductionFactor, Table) {
  struct Row {
    std::uint64_t width, max_width, factor, out_width;
  };
  const Row rows[] = {
      {3840, 1920, 2, 1920}, {1921, 1920, 2, 960}, {5000, 1920, 3, 1666}, {1920, 1920, 1, 1920},
      {800, 1920, 1, 800},   {1366, 0, 1366, 1},   {1366, 1, 1366, 1},    {0, 1920, 1, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(reduction_factor(row.width, row.max_width), row.factor) << row.width << "/" << row.max_width;
    EXPECT_EQ(row.width / row.factor, row.out_width);
  }
}

TEST(ReduceFrame, OutputSizes) {
  struct Row {
    std::uint32_t w, h;
    std::uint64_t max_width;
    std::uint32_t ow, oh;
  };
  const Row rows[] = {{3840, 1080, 1920, 1920, 540}, {1921, 1081, 1920, 960, 540}, {5000, 10, 1920, 1666, 3},
                      {300, 7, 0, 1, 0}, {64, 64, 64, 64, 64}};
  for (const auto& row : rows) {
    const Bytes px = ramp(row.w, row.h);
    Bytes out;
    auto frame = reduce_frame(view(px, row.w, row.h), row.max_width, out);
    if (row.oh == 0) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().text(), "pantalla de tamaño inválido 300x7");
      continue;
    }
    ASSERT_TRUE(frame) << frame.error().text();
    EXPECT_EQ(frame->width, row.ow);
    EXPECT_EQ(frame->height, row.oh);
    EXPECT_EQ(frame->stride, std::size_t(row.ow) * 4);
  }
}

TEST(ReduceFrame, PackedFullSizeIsPassedThrough) {
  const Bytes px = ramp(16, 8);
  Bytes out;
  auto frame = reduce_frame(view(px, 16, 8), 1920, out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, px.data());
  EXPECT_TRUE(out.empty());
}

TEST(ReduceFrame, PaddedRowsArePacked) {
  const std::uint32_t w = 5, h = 3;
  const Bytes packed = ramp(w, h);
  Bytes padded(std::size_t(w * 4 + 12) * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) std::copy_n(&packed[y * w * 4], w * 4, &padded[y * (w * 4 + 12)]);
  Bytes out;
  auto frame = reduce_frame(BgrxView{padded.data(), w, h, w * 4 + 12, padded.size()}, 1920, out);
  ASSERT_TRUE(frame);
  EXPECT_EQ(Bytes(frame->data, frame->data + frame->size), packed);
}

TEST(ReduceFrame, BlockMeanRoundsDown) {
  // 3 × 2 source, factor 3 → one pixel; the extra row is not used.
  Bytes px(3 * 4 * 4, 0);
  const std::uint8_t blue[] = {0, 1, 1, 0, 0, 1, 0, 0, 0, 200, 200, 200};  // row-major 3×4
  for (int i = 0; i < 12; ++i) {
    px[i * 4] = blue[i];
    px[i * 4 + 1] = 255;
    px[i * 4 + 2] = std::uint8_t(i * 10);
  }
  Bytes out;
  auto frame = reduce_frame(BgrxView{px.data(), 3, 4, 12, px.size()}, 1, out);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 1u);
  ASSERT_EQ(frame->height, 1u);
  EXPECT_EQ(frame->data[0], 0);  // (0+1+1+0+0+1+0+0+0) / 9 = 0.33
  EXPECT_EQ(frame->data[1], 255);
  EXPECT_EQ(frame->data[2], 40);  // (0+10+…+80) / 9 = 40
  EXPECT_EQ(frame->data[3], 0);
}

TEST(ReduceFrame, FactorTwoAveragesEachBlock) {
  // 5 × 3 source, factor 2 → 2 × 1; the last column and row are not used.
  const std::uint32_t w = 5, h = 3;
  const Bytes px = ramp(w, h);
  Bytes out;
  auto frame = reduce_frame(view(px, w, h), 3, out);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 2u);
  ASSERT_EQ(frame->height, 1u);
  // Block (0..1, 0..1): b = x → (0+1+0+1)/4 = 0; g = y → (0+0+1+1)/4 = 0; r = x+y → (0+1+1+2)/4 = 1.
  EXPECT_EQ(Bytes(frame->data, frame->data + 4), (Bytes{0, 0, 1, 0}));
  // Block (2..3, 0..1): b → (2+3+2+3)/4 = 2; g → 0; r → (2+3+3+4)/4 = 3.
  EXPECT_EQ(Bytes(frame->data + 4, frame->data + 8), (Bytes{2, 0, 3, 0}));
}

TEST(ReduceFrame, HugeFactorDoesNotOverflow) {
  // f = 4200 makes a block sum of 4200² · 255, beyond 32 bits.
  const std::uint32_t side = 4200;
  const Bytes px(std::size_t(side) * side * 4, 255);
  Bytes out;
  auto frame = reduce_frame(view(px, side, side), 1, out);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->width, 1u);
  EXPECT_EQ(Bytes(frame->data, frame->data + 4), (Bytes{255, 255, 255, 0}));
}

TEST(ReduceFrame, ShortBufferFails) {
  const Bytes px = ramp(4, 4);
  Bytes out;
  auto frame = reduce_frame(BgrxView{px.data(), 4, 4, 16, 63}, 1920, out);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "buffer de captura incompleto (63 < 64)");
  frame = reduce_frame(BgrxView{px.data(), 0, 4, 0, 64}, 1920, out);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "pantalla de tamaño inválido 0x4");
}

MonitorCapture solid(ScreenRect rect, std::uint32_t iw, std::uint32_t ih, std::uint8_t shade) {
  MonitorCapture c;
  c.rect = rect;
  c.image_width = iw;
  c.image_height = ih;
  c.pixels.assign(std::size_t(iw) * ih * 4, shade);
  return c;
}

std::uint8_t at(const BgrxView& v, std::uint32_t x, std::uint32_t y) { return v.data[y * v.stride + x * 4]; }

TEST(ComposeMonitors, SideBySideAndBlackGaps) {
  const std::vector<MonitorCapture> caps = {solid({0, 0, 40, 30}, 40, 30, 10), solid({40, 0, 20, 10}, 20, 10, 20)};
  Bytes canvas;
  const auto v = compose_monitors(caps, {0, 0, 60, 30}, canvas);
  EXPECT_EQ(v.width, 60u);
  EXPECT_EQ(v.height, 30u);
  EXPECT_EQ(at(v, 0, 0), 10);
  EXPECT_EQ(at(v, 39, 29), 10);
  EXPECT_EQ(at(v, 40, 0), 20);
  EXPECT_EQ(at(v, 59, 9), 20);
  EXPECT_EQ(at(v, 50, 10), 0);  // below the shorter monitor
  EXPECT_EQ(at(v, 59, 29), 0);
}

TEST(ComposeMonitors, ScaledImageDoublesTheCanvasAndLaterWins) {
  const std::vector<MonitorCapture> caps = {solid({0, 0, 10, 10}, 20, 20, 5), solid({5, 0, 10, 10}, 10, 10, 9)};
  Bytes canvas;
  const auto v = compose_monitors(caps, {0, 0, 15, 10}, canvas);
  EXPECT_EQ(v.width, 30u);
  EXPECT_EQ(v.height, 20u);
  EXPECT_EQ(at(v, 0, 0), 5);
  EXPECT_EQ(at(v, 9, 19), 5);
  EXPECT_EQ(at(v, 10, 0), 9);  // the second monitor, stretched ×2, covers from x = 10
  EXPECT_EQ(at(v, 29, 19), 9);
}

TEST(ComposeMonitors, ScaleIsAtMostFour) {
  const std::vector<MonitorCapture> caps = {solid({0, 0, 2, 2}, 20, 20, 7)};
  Bytes canvas;
  const auto v = compose_monitors(caps, {0, 0, 2, 2}, canvas);
  EXPECT_EQ(v.width, 8u);
  EXPECT_EQ(v.height, 8u);
  EXPECT_EQ(at(v, 7, 7), 7);
}

TEST(ComposeMonitors, PartlyOutsideTheTargetIsClipped) {
  const std::vector<MonitorCapture> caps = {solid({-5, -5, 10, 10}, 10, 10, 3)};
  Bytes canvas;
  const auto v = compose_monitors(caps, {0, 0, 10, 10}, canvas);
  EXPECT_EQ(at(v, 0, 0), 3);
  EXPECT_EQ(at(v, 4, 4), 3);
  EXPECT_EQ(at(v, 5, 5), 0);
}

}  // namespace
}  // namespace tervol::remote
