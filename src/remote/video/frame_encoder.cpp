#include "remote/video/frame_encoder.hpp"

#include <string_view>

#include "core/crypto.hpp"

namespace tervol::remote {

std::uint64_t frame_fingerprint(const BgrxView& frame) {
  const std::size_t bytes = std::size_t{frame.width} * frame.height * 4;
  return core::fingerprint(std::string_view(reinterpret_cast<const char*>(frame.data), bytes));
}

LookedFrame FrameEncoder::look(const BgrxView& frame, int quality, bool encode) {
  LookedFrame looked;
  if (!encode) {
    looked.fingerprint = frame_fingerprint(frame);
    return looked;
  }
  core::HelperJobs jobs;
  jobs.start(fingerprinter_, [&looked, frame] { looked.fingerprint = frame_fingerprint(frame); });
  auto jpeg = jpeg_.encode(frame, quality);
  jobs.wait();
  looked.jpeg = std::move(jpeg);
  return looked;
}

}  // namespace tervol::remote
