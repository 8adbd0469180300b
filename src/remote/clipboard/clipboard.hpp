#pragma once
// The clipboard facility as the clipboard exchange sees it: text and RGBA images, read and
// written whole. src/platform/x11 implements it over the CLIPBOARD selection; tests/fakes has a
// twin that keeps the content in memory.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace tervol::remote {

// Width and height in pixels and 4 bytes per pixel, R, G, B, A, rows top to bottom without
// padding.
struct ClipImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;

  bool operator==(const ClipImage&) const = default;
};

// Contract: thread-safe; every call may block, but only for a bounded time (a clipboard owner
// that never answers counts as an empty clipboard), so async code calls it on the blocking pool.
// A clipboard holds either text or an image.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's text as valid UTF-8; nothing when it holds no text or cannot be read.
  [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
  // The clipboard's image; nothing when it holds no image or cannot be read.
  [[nodiscard]] virtual std::optional<ClipImage> read_image() = 0;
  // Both replace whatever the clipboard held; a later read gives back exactly what was written
  // for as long as nobody else has changed the clipboard.
  virtual core::Status write_text(std::string_view text) = 0;
  virtual core::Status write_image(const ClipImage& image) = 0;
};

// The process's one clipboard and the lock that every access holds for its whole duration, so
// the steps of one access (a write and its read-back) see no other access in between. Both
// clipboard channels of every session share it.
class ClipboardHandle {
 public:
  // `facility` is not null.
  explicit ClipboardHandle(std::shared_ptr<Clipboard> facility) : facility_(std::move(facility)) {}

  // Runs f(Clipboard&) under the lock.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(*facility_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Clipboard> facility_;
};

using ClipboardPtr = std::shared_ptr<ClipboardHandle>;

}  // namespace tervol::remote
