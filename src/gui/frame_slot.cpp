#include "gui/frame_slot.hpp"

#include "core/async.hpp"

namespace tervol::gui {

void frame_decode_loop(const FrameSlotPtr& slot) {
  remote::JpegDecoder decoder;
  for (;;) {
    std::optional<session::JpegFrame> frame;
    {
      std::lock_guard lock(slot->pending_mutex);
      frame.swap(slot->pending);
    }
    if (!frame) {
      slot->decoding = false;
      bool arrived;
      {
        std::lock_guard lock(slot->pending_mutex);
        arrived = slot->pending.has_value();
      }
      // A frame stored while this loop was finishing: take it, unless another loop already has.
      if (arrived && !slot->decoding.exchange(true)) continue;
      return;
    }
    auto image = decoder.decode(*frame, remote::PixelOrder::rgba, max_frame_pixels);
    if (!image) continue;
    {
      std::lock_guard lock(slot->decoded_mutex);
      slot->decoded = std::move(*image);
    }
    slot->decoded_count.fetch_add(1);
    slot->ui.request_repaint();
  }
}

void store_latest_frame(const FrameSlotPtr& slot, session::JpegFrame frame) {
  {
    std::lock_guard lock(slot->pending_mutex);
    slot->pending = std::move(frame);
  }
  if (slot->decoding.exchange(true)) return;
  asio::post(core::detail::blocking_pool(), [slot] { frame_decode_loop(slot); });
}

session::FrameSink push_frame(FrameSlotPtr slot) {
  return session::FrameSink([slot = std::move(slot)](session::JpegFrame frame) {
    store_latest_frame(slot, std::move(frame));
  });
}

std::optional<DecodedFrame> take_decoded(FrameSlot& slot) {
  std::lock_guard lock(slot.decoded_mutex);
  std::optional<DecodedFrame> taken;
  taken.swap(slot.decoded);
  return taken;
}

}  // namespace tervol::gui
