#include "remote/jpeg_encoder.hpp"

#include <turbojpeg.h>

namespace tervol::remote {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(const BgrxView& frame, int quality) {
  if (handle_ == nullptr || frame.width == 0 || frame.height == 0 || frame.width > 65535 ||
      frame.height > 65535 || quality < 1 || quality > 100) {
    return std::nullopt;
  }
  const unsigned long worst = tjBufSize(static_cast<int>(frame.width),
                                        static_cast<int>(frame.height), TJSAMP_420);
  if (worst == static_cast<unsigned long>(-1)) return std::nullopt;
  if (worst > capacity_) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(worst));
    capacity_ = buffer_ != nullptr ? worst : 0;
    if (buffer_ == nullptr) return std::nullopt;
  }
  // The buffer is sized for the worst case, so the library never has to reallocate it.
  unsigned long size = capacity_;
  const int rc = tjCompress2(static_cast<tjhandle>(handle_), frame.data, static_cast<int>(frame.width),
                             static_cast<int>(frame.stride), static_cast<int>(frame.height), TJPF_BGRX,
                             &buffer_, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (rc != 0) return std::nullopt;
  return std::vector<std::uint8_t>(buffer_, buffer_ + size);
}

}  // namespace tervol::remote
