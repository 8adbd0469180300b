#pragma once
// Hands received video frames to the window: newest frame wins, one decoder per slot on the
// blocking pool, newest decoded picture waits for the window.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/ui_event.hpp"

namespace tervol::gui {

struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct FrameSlot {
  Repaint repaint;
  std::mutex pending_mutex;
  std::optional<std::vector<std::uint8_t>> pending;
  std::mutex decoded_mutex;
  std::optional<DecodedPicture> decoded;
  std::atomic<std::uint64_t> decoded_count{0};
  std::atomic<bool> decoding{false};
};

using FrameSlotPtr = std::shared_ptr<FrameSlot>;

// Stores the frame (dropping an older one not yet decoded) and makes sure a decoder runs.
void store_latest_frame(const FrameSlotPtr& slot, std::vector<std::uint8_t> jpeg);

// The newest decoded picture, taken (none when nothing new was decoded).
[[nodiscard]] std::optional<DecodedPicture> take_decoded(FrameSlot& slot);

}  // namespace tervol::gui
