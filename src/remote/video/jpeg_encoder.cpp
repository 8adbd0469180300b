#include "remote/video/jpeg_encoder.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <span>
#include <thread>

#include "core/helper_thread.hpp"
#include "remote/video/jpeg_strips.hpp"

namespace tervol::remote {

namespace {

// One libjpeg-turbo compressor and the output buffer it keeps.
class Compressor {
 public:
  Compressor() : handle_(tjInitCompress()) {}
  ~Compressor() {
    if (buffer_ != nullptr) tjFree(buffer_);
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Encodes `frame` (sides already checked); the JPEG is in output() until the next call.
  bool compress(const BgrxView& frame, int quality) {
    size_ = 0;
    if (handle_ == nullptr) return false;
    const unsigned long worst =
        tjBufSize(static_cast<int>(frame.width), static_cast<int>(frame.height), TJSAMP_420);
    if (worst == static_cast<unsigned long>(-1)) return false;
    if (worst > capacity_) {
      if (buffer_ != nullptr) tjFree(buffer_);
      buffer_ = tjAlloc(static_cast<int>(worst));
      capacity_ = buffer_ != nullptr ? worst : 0;
      if (buffer_ == nullptr) return false;
    }
    // The buffer is sized for the worst case, so the library never has to reallocate it.
    unsigned long size = capacity_;
    if (tjCompress2(handle_, frame.data, static_cast<int>(frame.width), static_cast<int>(frame.stride),
                    static_cast<int>(frame.height), TJPF_BGRX, &buffer_, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0) {
      return false;
    }
    size_ = size;
    return true;
  }

  [[nodiscard]] std::span<const std::uint8_t> output() const { return {buffer_, size_}; }

 private:
  tjhandle handle_;
  unsigned char* buffer_ = nullptr;  // tjAlloc'ed, grown to tjBufSize of the largest frame
  unsigned long capacity_ = 0;
  unsigned long size_ = 0;
};

// The viewer page decodes each strip on a decoder of its own, in parallel (at most 8 strips): on
// 8 cores the page decodes a 1920×1080 picture in eight strips ~1.5 ms sooner than in four.
std::uint32_t default_max_strips() {
  return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, 8);
}

}  // namespace

struct JpegEncoder::Impl {
  std::uint32_t max_strips = 1;
  // [0] encodes whole frames and the top strip on the caller's thread; [i] strip i on helpers[i - 1].
  std::vector<std::unique_ptr<Compressor>> compressors;
  std::vector<std::unique_ptr<core::HelperThread>> helpers;

  Compressor& compressor(std::size_t i) {
    while (compressors.size() <= i) compressors.push_back(std::make_unique<Compressor>());
    return *compressors[i];
  }

  core::HelperThread& helper(std::size_t i) {
    while (helpers.size() <= i) helpers.push_back(std::make_unique<core::HelperThread>());
    return *helpers[i];
  }

  std::optional<std::vector<std::uint8_t>> encode_strips(const BgrxView& frame, int quality,
                                                         const StripLayout& layout) {
    std::vector<BgrxView> views(layout.strips);
    for (std::uint32_t i = 0; i < layout.strips; ++i) {
      const std::uint32_t top = i * layout.rows_per_strip;
      const std::uint32_t rows = std::min(layout.rows_per_strip, frame.height - top);
      views[i] = BgrxView{frame.data + std::size_t{top} * frame.stride, frame.width, rows, frame.stride,
                          std::size_t{rows} * frame.stride};
      compressor(i);
    }
    std::vector<char> done(layout.strips, 0);
    core::HelperJobs jobs;
    for (std::uint32_t i = 1; i < layout.strips; ++i) {
      jobs.start(helper(i - 1), [this, &views, &done, i, quality] {
        done[i] = compressors[i]->compress(views[i], quality);
      });
    }
    done[0] = compressors[0]->compress(views[0], quality);
    jobs.wait();
    if (std::find(done.begin(), done.end(), 0) != done.end()) return std::nullopt;
    std::vector<std::span<const std::uint8_t>> strips;
    for (std::uint32_t i = 0; i < layout.strips; ++i) strips.push_back(compressors[i]->output());
    return splice_strips(strips, frame.height, layout.restart_interval);
  }
};

JpegEncoder::JpegEncoder(std::uint32_t max_strips) : impl_(std::make_unique<Impl>()) {
  impl_->max_strips = max_strips == 0 ? default_max_strips() : max_strips;
  impl_->compressor(0);
}

JpegEncoder::~JpegEncoder() = default;

std::optional<std::vector<std::uint8_t>> JpegEncoder::encode(const BgrxView& frame, int quality) {
  if (frame.width == 0 || frame.height == 0 || frame.width > 65535 || frame.height > 65535 || quality < 1 ||
      quality > 100) {
    return std::nullopt;
  }
  if (const auto layout = strip_layout(frame.width, frame.height, impl_->max_strips)) {
    if (auto spliced = impl_->encode_strips(frame, quality, *layout)) return spliced;
    // A layout the library would not encode as expected: the whole frame, as below.
  }
  Compressor& whole = impl_->compressor(0);
  if (!whole.compress(frame, quality)) return std::nullopt;
  const auto jpeg = whole.output();
  return std::vector<std::uint8_t>(jpeg.begin(), jpeg.end());
}

}  // namespace tervol::remote
