#pragma once
// JPEG encoding of BGRX frames with libjpeg-turbo. One encoder per thread: it keeps its
// compressor and output buffer from frame to frame.

#include <cstdint>
#include <optional>
#include <vector>

#include "remote/screen_source.hpp"

namespace tervol::remote {

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // 8-bit colour JPEG of `frame` at `quality` (1–100), chroma subsampled 4:2:0. Nothing when
  // the library refuses (a side over 65535 pixels, a quality out of range, no memory).
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> encode(const BgrxView& frame, int quality);

 private:
  void* handle_ = nullptr;          // tjhandle
  unsigned char* buffer_ = nullptr;  // tjAlloc'ed, grown to tjBufSize of the largest frame
  unsigned long capacity_ = 0;
};

}  // namespace tervol::remote
