#pragma once
// JPEG decoding with libjpeg-turbo, for the pictures the controller receives.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervol::remote {

enum class PixelOrder { rgba, bgrx };

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 4 bytes per pixel in the requested order, packed rows
};

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Nothing for data that is not a JPEG the library can decode, or a picture with more than
  // `max_pixels` pixels (a peer's header must not size our allocation).
  [[nodiscard]] std::optional<DecodedImage> decode(std::span<const std::uint8_t> jpeg, PixelOrder order,
                                                   std::uint64_t max_pixels = 65535ull * 65535ull);

  // The same into `image`, reusing its pixel buffer: a picture of the size before costs no
  // allocation and no page faults (a fresh 8 MB buffer costs about a third of the decode). False
  // as above; `image` is then unspecified but still reusable.
  [[nodiscard]] bool decode_into(std::span<const std::uint8_t> jpeg, PixelOrder order, DecodedImage& image,
                                 std::uint64_t max_pixels = 65535ull * 65535ull);

 private:
  void* handle_ = nullptr;  // tjhandle
};

}  // namespace tervol::remote
