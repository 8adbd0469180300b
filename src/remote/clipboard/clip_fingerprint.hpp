#pragma once
// What each side last sent from or wrote to its clipboard, so that its watcher does not send
// back what it has just received, nor send the same content twice.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "remote/clipboard/clipboard.hpp"

namespace tervol::remote {

// One per channel and side, shared by the channel's watcher and its message handler: the
// fingerprint of the content last sent or written; 0 means none.
using ClipFingerprint = std::atomic<std::uint64_t>;
using SharedFingerprint = std::shared_ptr<ClipFingerprint>;

// Received contents of one channel between their arrival and the end of their clipboard write.
// A poll that overlaps one may have read the clipboard as it was before the write: what it
// found is ignored, or it would go back to the other side as new.
struct ReceivedWrites {
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> finished{0};
};

// SipHash-1-3 (zero keys) of the text's bytes followed by one byte 0xFF.
[[nodiscard]] std::uint64_t text_fingerprint(std::string_view text);
// SipHash-1-3 (zero keys) of width, height and pixel byte count, each as a little-endian 64-bit
// number, followed by the pixel bytes.
[[nodiscard]] std::uint64_t image_fingerprint(const ClipImage& image);

}  // namespace tervol::remote
