#include "gui/frame_slot.hpp"

#include <utility>

#include "core/async.hpp"
#include "core/asio.hpp"

namespace tervol::gui {

namespace {

std::uint32_t tail_hash(const session::JpegFrame& frame) {
  std::uint32_t hash = 0;
  for (std::size_t i = frame.size() > 16 ? frame.size() - 16 : 0; i < frame.size(); ++i) hash = hash * 31 + frame[i];
  return hash;
}

}  // namespace

void store_latest_frame(const FrameSlotPtr& slot, session::JpegFrame frame) {
  FrameTimes times;
  times.bytes = frame.size();
  times.tail_hash = tail_hash(frame);
  times.arrived = FrameTimes::Clock::now();
  std::optional<session::JpegFrame> dropped;  // freed outside the lock
  {
    std::lock_guard lock(slot->pending_mutex);
    dropped = std::exchange(slot->pending, std::move(frame));
    slot->pending_times = times;
  }
  slot->arrived_count.fetch_add(1);
  if (slot->decoding.exchange(true)) return;  // the running loop takes it
  asio::post(core::detail::blocking_pool(), [slot] { frame_decode_loop(slot); });
}

void frame_decode_loop(const FrameSlotPtr& slot) {
  remote::JpegDecoder decoder;
  for (;;) {
    std::optional<session::JpegFrame> frame;
    FrameTimes times;
    {
      std::lock_guard lock(slot->pending_mutex);
      frame = std::exchange(slot->pending, std::nullopt);
      times = slot->pending_times;
    }
    if (!frame) {
      slot->decoding.store(false);
      // A frame stored between the take above and the store just made found `decoding` still
      // true and started no loop: look once more, and take over again unless another loop has.
      {
        std::lock_guard lock(slot->pending_mutex);
        if (!slot->pending) return;
      }
      if (slot->decoding.exchange(true)) return;
      continue;
    }
    DecodedFrame picture;
    {
      std::lock_guard lock(slot->decoded_mutex);
      if (slot->spare) picture = std::move(*std::exchange(slot->spare, std::nullopt));
    }
    if (!decoder.decode_into(*frame, remote::PixelOrder::rgba, picture, max_frame_pixels)) {
      give_back_decoded(*slot, std::move(picture));
      continue;  // not a picture: dropped, the previous one stays
    }
    times.decoded = FrameTimes::Clock::now();
    {
      std::lock_guard lock(slot->decoded_mutex);
      // A picture the window never took is replaced; its buffer serves the next decode.
      if (slot->decoded) slot->spare = std::move(slot->decoded);
      slot->decoded = std::move(picture);
      slot->decoded_times = times;
    }
    slot->decoded_count.fetch_add(1);
    slot->ui.request_repaint();
  }
}

session::FrameSink push_frame(FrameSlotPtr slot) {
  return session::FrameSink(
      [slot = std::move(slot)](session::JpegFrame frame) { store_latest_frame(slot, std::move(frame)); });
}

std::optional<DecodedFrame> take_decoded(FrameSlot& slot, FrameTimes* times) {
  std::lock_guard lock(slot.decoded_mutex);
  if (times != nullptr) *times = slot.decoded_times;
  return std::exchange(slot.decoded, std::nullopt);
}

void give_back_decoded(FrameSlot& slot, DecodedFrame picture) {
  std::lock_guard lock(slot.decoded_mutex);
  slot.spare = std::move(picture);
}

}  // namespace tervol::gui
