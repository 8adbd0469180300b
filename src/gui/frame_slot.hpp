#pragma once
// The hand-over of received pictures to the window, newest first: at most one JPEG waits for
// the decoder and at most one decoded picture waits for the window; older ones are dropped, so
// a slow decoder or a slow window shows the latest picture instead of falling behind.
//
// Shared by the connect flow's frame sink (any flow thread), one decoder loop at a time on the
// blocking pool, and the window (UI thread). Each mutex is held only to put or take one value.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/window/repaint_handle.hpp"
#include "remote/video/jpeg_decoder.hpp"
#include "session/events.hpp"

namespace tervol::gui {

// A decoded picture: RGBA rows, alpha 255.
using DecodedFrame = remote::DecodedImage;

// When one picture went through each step on its way to the screen, and which JPEG it was (its
// size and a hash of its last 16 bytes), for the window's frame trace. Steps not reached yet are
// the clock's zero.
struct FrameTimes {
  using Clock = std::chrono::steady_clock;
  std::size_t bytes = 0;
  std::uint32_t tail_hash = 0;
  Clock::time_point arrived;   // the whole JPEG handed to the window
  Clock::time_point decoded;   // its pixels ready for the window
  Clock::time_point uploaded;  // in the texture
};

struct FrameSlot {
  explicit FrameSlot(platform::window::RepaintHandle repaint) : ui(std::move(repaint)) {}

  platform::window::RepaintHandle ui;  // asked for a repaint after each decoded picture
  std::mutex pending_mutex;
  std::optional<session::JpegFrame> pending;  // newest JPEG not yet taken by the decoder
  FrameTimes pending_times;
  std::mutex decoded_mutex;
  std::optional<DecodedFrame> decoded;  // newest picture not yet taken by the window
  FrameTimes decoded_times;
  std::optional<DecodedFrame> spare;    // a shown or dropped picture whose buffer the decoder reuses
  std::atomic<std::uint64_t> decoded_count{0};  // pictures decoded so far
  std::atomic<std::uint64_t> arrived_count{0};  // JPEGs handed to the window so far
  std::atomic<bool> decoding{false};  // a decoder loop owns the slot
};

using FrameSlotPtr = std::shared_ptr<FrameSlot>;

// A picture bigger than this many pixels is not decoded: a peer's header must not size our
// allocation.
inline constexpr std::uint64_t max_frame_pixels = 8192ull * 8192ull;

// Stores `frame` as the pending one (dropping an older one undecoded) and makes sure a decoder
// loop runs. Any thread; never waits for decoding.
void store_latest_frame(const FrameSlotPtr& slot, session::JpegFrame frame);

// Decodes pending frames until none is left; a frame that does not decode is dropped. Runs on
// the blocking pool; only the owner of `decoding` runs it.
void frame_decode_loop(const FrameSlotPtr& slot);

// The window's frame sink for one connection: store_latest_frame on `slot`.
[[nodiscard]] session::FrameSink push_frame(FrameSlotPtr slot);

// The decoded picture waiting for the window, if any, taken out of the slot; `times` (when
// given) gets its times along with it. UI thread.
[[nodiscard]] std::optional<DecodedFrame> take_decoded(FrameSlot& slot, FrameTimes* times = nullptr);

// Hands a picture the window is done with back to the decoder, whose next picture of the same
// size then needs no new buffer. UI thread.
void give_back_decoded(FrameSlot& slot, DecodedFrame picture);

}  // namespace tervol::gui
