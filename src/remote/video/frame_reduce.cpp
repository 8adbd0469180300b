#include "remote/video/frame_reduce.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tervol::remote {

std::uint64_t reduction_factor(std::uint64_t width, std::uint64_t max_width) {
  const std::uint64_t m = std::max<std::uint64_t>(max_width, 1);
  return std::max<std::uint64_t>(width / m + (width % m != 0 ? 1 : 0), 1);
}

namespace {

void copy_packed(const BgrxView& src, std::vector<std::uint8_t>& out) {
  const std::size_t row = std::size_t{src.width} * 4;
  out.resize(row * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    std::memcpy(out.data() + y * row, src.data + y * src.stride, row);
  }
}

// Factor 2, the common case (two 1920-pixel monitors, or one 4K monitor): each output pixel is
// the mean of a 2 × 2 block, read straight from the two source rows.
void block_mean_2(const BgrxView& src, std::uint32_t ow, std::uint32_t oh, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{ow} * oh * 4);
  for (std::uint32_t oy = 0; oy < oh; ++oy) {
    const std::uint8_t* a = src.data + std::size_t{oy} * 2 * src.stride;
    const std::uint8_t* b = a + src.stride;
    std::uint8_t* dst = out.data() + std::size_t{oy} * ow * 4;
    for (std::uint32_t ox = 0; ox < ow; ++ox, a += 8, b += 8, dst += 4) {
      dst[0] = static_cast<std::uint8_t>((a[0] + a[4] + b[0] + b[4]) >> 2);
      dst[1] = static_cast<std::uint8_t>((a[1] + a[5] + b[1] + b[5]) >> 2);
      dst[2] = static_cast<std::uint8_t>((a[2] + a[6] + b[2] + b[6]) >> 2);
      dst[3] = 0;
    }
  }
}

// Block mean over f × f source pixels. Each output row first sums its f source rows byte by byte
// (32-bit column sums: f rows of 255 fit), then adds f neighbouring columns of that sum. The
// block sums are 64-bit: with a tiny width limit f can reach the picture width, and f² · 255
// outgrows 32 bits from f = 4105.
void block_mean(const BgrxView& src, std::uint32_t f, std::uint32_t ow, std::uint32_t oh,
                std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{ow} * oh * 4);
  const std::size_t used = std::size_t{ow} * f * 4;  // source bytes per row that blocks cover
  std::vector<std::uint32_t> rows(used);
  const std::uint64_t area = std::uint64_t{f} * f;
  for (std::uint32_t oy = 0; oy < oh; ++oy) {
    std::fill(rows.begin(), rows.end(), 0);
    for (std::uint32_t k = 0; k < f; ++k) {
      const std::uint8_t* row = src.data + (std::size_t{oy} * f + k) * src.stride;
      std::uint32_t* acc = rows.data();
      for (std::size_t i = 0; i < used; ++i) acc[i] += row[i];
    }
    std::uint8_t* dst = out.data() + std::size_t{oy} * ow * 4;
    const std::uint32_t* acc = rows.data();
    for (std::uint32_t ox = 0; ox < ow; ++ox, acc += std::size_t{f} * 4, dst += 4) {
      std::uint64_t b = 0, g = 0, r = 0;
      for (std::uint32_t j = 0; j < f; ++j) {
        b += acc[j * 4];
        g += acc[j * 4 + 1];
        r += acc[j * 4 + 2];
      }
      dst[0] = static_cast<std::uint8_t>(b / area);
      dst[1] = static_cast<std::uint8_t>(g / area);
      dst[2] = static_cast<std::uint8_t>(r / area);
      dst[3] = 0;
    }
  }
}

}  // namespace

core::Result<BgrxView> reduce_frame(const BgrxView& src, std::uint64_t max_width,
                                    std::vector<std::uint8_t>& out) {
  const std::size_t row = std::size_t{src.width} * 4;
  const std::size_t pitch = std::max(src.stride, row);
  const std::size_t needed = src.height == 0 ? 0 : (std::size_t{src.height} - 1) * pitch + row;
  if (src.size < needed) {
    return core::Error("buffer de captura incompleto (" + std::to_string(src.size) + " < " +
                       std::to_string(needed) + ")");
  }
  const std::uint64_t f = reduction_factor(src.width, max_width);
  if (src.width < f || src.height < f) {
    return core::Error("pantalla de tamaño inválido " + std::to_string(src.width) + "x" +
                       std::to_string(src.height));
  }
  BgrxView packed = src;
  packed.stride = pitch;
  if (f == 1) {
    if (pitch == row) return BgrxView{src.data, src.width, src.height, row, needed};
    copy_packed(packed, out);
  } else {
    const auto ow = static_cast<std::uint32_t>(src.width / f);
    const auto oh = static_cast<std::uint32_t>(src.height / f);
    if (f == 2) {
      block_mean_2(packed, ow, oh, out);
    } else {
      block_mean(packed, static_cast<std::uint32_t>(f), ow, oh, out);
    }
    return BgrxView{out.data(), ow, oh, std::size_t{ow} * 4, out.size()};
  }
  return BgrxView{out.data(), src.width, src.height, row, out.size()};
}

namespace {

// Rounded half away from zero, then clamped to [0, max] where a size is wanted.
std::int64_t round_signed(double v) { return static_cast<std::int64_t>(std::round(v)); }
std::uint64_t round_size(double v) {
  const double r = std::round(v);
  return r <= 0 ? 0 : static_cast<std::uint64_t>(r);
}

}  // namespace

BgrxView compose_monitors(std::span<const MonitorCapture> captures, const ScreenRect& target,
                          std::vector<std::uint8_t>& canvas) {
  double scale = 1.0;
  for (const auto& c : captures) {
    scale = std::max(scale, double(c.image_width) / double(std::max<std::uint32_t>(c.rect.w, 1)));
  }
  scale = std::min(scale, 4.0);
  const std::uint64_t W = round_size(double(target.w) * scale);
  const std::uint64_t H = round_size(double(target.h) * scale);
  canvas.assign(W * H * 4, 0);

  for (const auto& c : captures) {
    if (c.image_width == 0 || c.image_height == 0) continue;
    const std::int64_t dx = round_signed((double(c.rect.x) - double(target.x)) * scale);
    const std::int64_t dy = round_signed((double(c.rect.y) - double(target.y)) * scale);
    const std::uint64_t dw = round_size(double(c.rect.w) * scale);
    const std::uint64_t dh = round_size(double(c.rect.h) * scale);
    const std::size_t src_row = std::size_t{c.image_width} * 4;
    const bool whole_rows = dw == c.image_width && dx >= 0 && std::uint64_t(dx) + dw <= W;
    for (std::uint64_t r = 0; r < dh; ++r) {
      const std::int64_t cy = dy + static_cast<std::int64_t>(r);
      if (cy < 0 || std::uint64_t(cy) >= H) continue;
      const std::uint64_t sy = std::min<std::uint64_t>(r * c.image_height / dh, c.image_height - 1);
      const std::uint8_t* src = c.pixels.data() + sy * src_row;
      std::uint8_t* dst = canvas.data() + std::uint64_t(cy) * W * 4;
      if (whole_rows) {
        std::memcpy(dst + std::uint64_t(dx) * 4, src, src_row);
        continue;
      }
      for (std::uint64_t col = 0; col < dw; ++col) {
        const std::int64_t cx = dx + static_cast<std::int64_t>(col);
        if (cx < 0 || std::uint64_t(cx) >= W) continue;
        const std::uint64_t sx = std::min<std::uint64_t>(col * c.image_width / dw, c.image_width - 1);
        std::memcpy(dst + std::uint64_t(cx) * 4, src + sx * 4, 4);
      }
    }
  }
  return BgrxView{canvas.data(), static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H),
                  static_cast<std::size_t>(W) * 4, canvas.size()};
}

}  // namespace tervol::remote
