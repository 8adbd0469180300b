#pragma once
// JPEG encoding of BGRX frames with libjpeg-turbo. One encoder per thread: it keeps its
// compressors and output buffers from frame to frame. A tall frame is encoded in horizontal
// strips on a few helper threads (started with the first such frame, kept until the encoder
// goes) and spliced into one baseline JPEG.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "remote/screens/screen_source.hpp"

namespace tervol::remote {

class JpegEncoder {
 public:
  // `max_strips`: how many strips (threads, the caller's included) a frame may be cut into;
  // 0 for min(8, the processor's hardware threads), 1 to encode every frame whole.
  explicit JpegEncoder(std::uint32_t max_strips = 0);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // 8-bit colour JPEG of `frame` at `quality` (1–100), chroma subsampled 4:2:0. Nothing when
  // the library refuses (a side over 65535 pixels, a quality out of range, no memory).
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> encode(const BgrxView& frame, int quality);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervol::remote
