#include "remote/video/jpeg_decoder.hpp"

#include <turbojpeg.h>

namespace tervol::remote {

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<DecodedImage> JpegDecoder::decode(std::span<const std::uint8_t> jpeg, PixelOrder order,
                                                std::uint64_t max_pixels) {
  DecodedImage image;
  if (!decode_into(jpeg, order, image, max_pixels)) return std::nullopt;
  return image;
}

bool JpegDecoder::decode_into(std::span<const std::uint8_t> jpeg, PixelOrder order, DecodedImage& image,
                              std::uint64_t max_pixels) {
  if (handle_ == nullptr || jpeg.empty()) return false;
  auto* h = static_cast<tjhandle>(handle_);
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsamp, &colorspace) != 0 ||
      width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > max_pixels) {
    return false;
  }
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  const int format = order == PixelOrder::rgba ? TJPF_RGBA : TJPF_BGRX;
  if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(), width,
                    width * 4, height, format, 0) != 0 &&
      tjGetErrorCode(h) != TJERR_WARNING) {  // a warning (damaged data) still gives a picture
    return false;
  }
  return true;
}

}  // namespace tervol::remote
