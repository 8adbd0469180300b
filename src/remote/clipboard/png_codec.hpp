#pragma once
// PNG to and from 8-bit RGBA with libpng, the decoder held to limits so that a small file
// cannot make it allocate without bound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/clipboard/clipboard.hpp"

namespace tervol::remote {

struct PngLimits {
  std::uint32_t max_width = 16'384;
  std::uint32_t max_height = 16'384;
  std::uint64_t max_pixels = 16'000'000;
  std::uint64_t max_chunk_alloc = 65'048'576;  // largest allocation for one chunk
};

// The image converted to 8-bit RGBA (palettes expanded, grey made RGB, 16-bit channels cut to
// 8, transparency made alpha, opaque images given alpha 255). Nothing when the bytes are not a
// PNG, the header breaks a limit (checked before any pixel is decoded) or decoding fails.
[[nodiscard]] std::optional<ClipImage> png_decode_rgba(std::string_view png,
                                                       const PngLimits& limits = {});

enum class PngEffort {
  standard,  // the library's default compression and filters
  fast,      // least compression, one filter: for handing images over inside this computer
};

// An 8-bit RGBA PNG; nothing when the pixel bytes are fewer than width × height × 4 or the
// encoder fails.
[[nodiscard]] std::optional<std::string> png_encode_rgba(const ClipImage& image,
                                                         PngEffort effort = PngEffort::standard);

}  // namespace tervol::remote
