#include "remote/frame_reduce.hpp"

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

// Block mean over f × f source pixels; 32-bit sums are plenty for f up to 65535² / 255.
void block_mean(const BgrxView& src, std::uint32_t f, std::uint32_t ow, std::uint32_t oh,
                std::vector<std::uint8_t>& out) {
  out.assign(std::size_t{ow} * oh * 4, 0);
  std::vector<std::uint32_t> sums(std::size_t{ow} * 3);
  const std::uint32_t area = f * f;
  for (std::uint32_t oy = 0; oy < oh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t k = 0; k < f; ++k) {
      const std::uint8_t* row = src.data + (std::size_t{oy} * f + k) * src.stride;
      for (std::uint32_t ox = 0; ox < ow; ++ox) {
        const std::uint8_t* p = row + std::size_t{ox} * f * 4;
        std::uint32_t b = 0, g = 0, r = 0;
        for (std::uint32_t j = 0; j < f; ++j, p += 4) {
          b += p[0];
          g += p[1];
          r += p[2];
        }
        sums[ox * 3] += b;
        sums[ox * 3 + 1] += g;
        sums[ox * 3 + 2] += r;
      }
    }
    std::uint8_t* dst = out.data() + std::size_t{oy} * ow * 4;
    for (std::uint32_t ox = 0; ox < ow; ++ox) {
      dst[ox * 4] = static_cast<std::uint8_t>(sums[ox * 3] / area);
      dst[ox * 4 + 1] = static_cast<std::uint8_t>(sums[ox * 3 + 1] / area);
      dst[ox * 4 + 2] = static_cast<std::uint8_t>(sums[ox * 3 + 2] / area);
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
    block_mean(packed, static_cast<std::uint32_t>(f), ow, oh, out);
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
