#pragma once
// The capture thread's work on one captured frame: the fingerprint that tells whether the picture
// changed, and its JPEG. A frame that is probably new is encoded while a helper thread
// fingerprints it, so the fingerprint adds no time before the send.

#include <cstdint>
#include <optional>

#include "core/helper_thread.hpp"
#include "remote/screens/screen_source.hpp"
#include "remote/video/frame_queue.hpp"
#include "remote/video/jpeg_encoder.hpp"

namespace tervol::remote {

// SipHash-1-3 (keys zero) over the frame's packed pixel bytes.
[[nodiscard]] std::uint64_t frame_fingerprint(const BgrxView& frame);

struct LookedFrame {
  std::uint64_t fingerprint = 0;
  std::optional<JpegBytes> jpeg;  // nothing when not asked for, or when the encoder refused
};

class FrameEncoder {
 public:
  // The fingerprint of `frame`; with `encode`, also its JPEG at `quality`, both side by side.
  // `frame` must be packed (stride = width × 4), as reduced frames are.
  [[nodiscard]] LookedFrame look(const BgrxView& frame, int quality, bool encode);

  // The JPEG alone, for a frame that turned out to be new after all.
  [[nodiscard]] std::optional<JpegBytes> encode(const BgrxView& frame, int quality) {
    return jpeg_.encode(frame, quality);
  }

  // Whether the fingerprint's helper thread has been started.
  [[nodiscard]] bool helper_started() const { return fingerprinter_.started(); }

 private:
  JpegEncoder jpeg_;
  // Started with the first frame encoded beside its fingerprint; a still screen never wakes it.
  core::HelperThread fingerprinter_;
};

}  // namespace tervol::remote
