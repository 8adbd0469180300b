#pragma once
// Picture comparison for tests: PSNR over the colour bytes of two BGRX pictures.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tervol::test {

// Peak signal-to-noise ratio in dB over B, G and R of equally sized packed BGRX pictures
// (the X byte is ignored); infinity when they are equal.
inline double psnr_bgrx(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

}  // namespace tervol::test
