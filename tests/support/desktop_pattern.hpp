#pragma once
// A synthetic desktop for capture and JPEG tests and benchmarks: a gradient wallpaper, a
// photo-like area (smooth shapes plus noise), windows full of text-like strokes, flat title bars
// and a flat task bar. Deterministic for a given size and seed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tervol::test {

class PatternRandom {
 public:
  explicit PatternRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  // 0 for an empty range: a tiny desktop has windows too narrow for its random widths.
  int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<std::uint32_t>(n)) : 0; }

 private:
  std::uint64_t state_;
};

// Packed BGRX pixels, width × height.
inline std::vector<std::uint8_t> desktop_pattern(int width, int height, std::uint64_t seed = 1) {
  std::vector<std::uint8_t> px(std::size_t(width) * height * 4, 0);
  auto put = [&](int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &px[(std::size_t(y) * width + x) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
  };
  auto fill = [&](int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
  };
  PatternRandom rng(seed);

  // Wallpaper: a diagonal gradient.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      put(x, y, 30 + 60 * x / std::max(width, 1), 60 + 80 * y / std::max(height, 1), 120 + 60 * (x + y) / std::max(width + height, 1));

  // Photo: smooth colour fields with grain, in the right part of the screen.
  const int pw = width * 3 / 10, ph = height * 4 / 10, px0 = width - pw - width / 20, py0 = height / 10;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const double u = double(x) / pw, v = double(y) / ph;
      const double wave = std::sin(u * 9.0 + std::cos(v * 7.0) * 2.0) * 0.5 + 0.5;
      const double sky = 1.0 - v;
      const int grain = rng.below(25) - 12;
      put(px0 + x, py0 + y, int(200 * sky * wave + 40 * v) + grain, int(140 * wave + 60 * u) + grain,
          int(220 * sky + 30 * (1 - wave)) + grain);
    }

  // Windows: flat title bar, white body with lines of text-like glyphs.
  struct Window { int x, y, w, h; };
  const Window windows[] = {{width / 30, height / 20, width / 2, height * 6 / 10},
                            {width / 5, height / 2, width / 2, height * 4 / 10}};
  for (const auto& win : windows) {
    fill(win.x, win.y, win.w, 28, 45, 52, 64);  // title bar
    fill(win.x + win.w - 26, win.y + 6, 16, 16, 200, 70, 60);
    fill(win.x, win.y + 28, win.w, win.h - 28, 250, 250, 250);
    for (int line = win.y + 40; line + 14 < win.y + win.h; line += 18) {
      int x = win.x + 10;
      const int end = win.x + win.w - 10 - rng.below(win.w / 3);
      while (x + 8 < end) {
        if (rng.below(7) == 0) {  // a space between words
          x += 6;
          continue;
        }
        const int ink = rng.below(4) == 0 ? 40 : 20;
        const int colour = rng.below(9) == 0 ? 1 : 0;  // now and then a blue link
        // A glyph: a few vertical and horizontal strokes in an 7×12 cell.
        for (int s = 0; s < 3; ++s) {
          const int sx = x + rng.below(6), sy = line + rng.below(4), len = 4 + rng.below(8);
          for (int k = 0; k < len; ++k) put(sx, sy + k, ink, ink + 10 * colour, ink + 180 * colour);
          const int hx = x + rng.below(4), hy = line + rng.below(12), hl = 2 + rng.below(5);
          for (int k = 0; k < hl; ++k) put(hx + k, hy, ink, ink + 10 * colour, ink + 180 * colour);
        }
        x += 8;
      }
    }
  }

  // Task bar with flat buttons.
  const int bar = std::max(height / 27, 8);
  fill(0, height - bar, width, bar, 32, 34, 40);
  for (int i = 0; i < 8; ++i) fill(8 + i * (bar + 12), height - bar + 4, bar, bar - 8, 70 + 10 * i, 90, 140);
  return px;
}

}  // namespace tervol::test
