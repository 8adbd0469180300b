#include "gui/frame_slot.hpp"

#include "core/async.hpp"
#include "remote/jpeg_decoder.hpp"

namespace tervol::gui {

namespace {

void frame_decode_loop(FrameSlotPtr slot) {
  remote::JpegDecoder decoder;
  for (;;) {
    std::optional<std::vector<std::uint8_t>> frame;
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
    auto image = decoder.decode(*frame, remote::PixelOrder::rgba);
    if (!image) continue;
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
    {
      std::lock_guard lock(slot->decoded_mutex);
      slot->decoded = DecodedPicture{image->width, image->height, std::move(image->pixels)};
    }
    slot->decoded_count.fetch_add(1);
    if (slot->repaint) slot->repaint();
  }
}

}  // namespace

void store_latest_frame(const FrameSlotPtr& slot, std::vector<std::uint8_t> jpeg) {
  {
    std::lock_guard lock(slot->pending_mutex);
    slot->pending = std::move(jpeg);
  }
  if (slot->decoding.exchange(true)) return;
  asio::post(core::detail::blocking_pool(), [slot] { frame_decode_loop(slot); });
}

std::optional<DecodedPicture> take_decoded(FrameSlot& slot) {
  std::lock_guard lock(slot.decoded_mutex);
  std::optional<DecodedPicture> taken;
  taken.swap(slot.decoded);
  return taken;
}

}  // namespace tervol::gui
