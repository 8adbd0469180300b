// The newest-first picture hand-over: only the newest waiting frame is decoded, a frame that does
// not decode is dropped, and a frame stored while a decoder loop is finishing is still decoded.

#include "gui/frame_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "remote/video/jpeg_encoder.hpp"
#include "support/eventually.hpp"

namespace tervol::gui {
namespace {

using platform::window::RepaintHandle;

session::JpegFrame jpeg(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, 0x80);
  remote::JpegEncoder encoder;
  auto encoded = encoder.encode({pixels.data(), width, height, std::size_t{width} * 4, pixels.size()}, 60);
  return encoded ? *encoded : session::JpegFrame{};
}

std::shared_ptr<std::atomic<int>> counter() { return std::make_shared<std::atomic<int>>(0); }

TEST(GuiFrameSlot, OnlyTheNewestWaitingFrameIsDecoded) {
  auto repaints = counter();
  auto slot = std::make_shared<FrameSlot>(RepaintHandle([repaints](auto) { ++*repaints; }));
  slot->decoding = true;  // a loop owns the slot: storing starts none
  store_latest_frame(slot, jpeg(16, 8));
  store_latest_frame(slot, jpeg(32, 8));
  frame_decode_loop(slot);  // the loop that owns it, run here
  EXPECT_EQ(slot->decoded_count.load(), 1u);
  EXPECT_EQ(repaints->load(), 1);
  EXPECT_FALSE(slot->decoding.load());
  auto picture = take_decoded(*slot);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 32u);
  EXPECT_EQ(picture->pixels.size(), 32u * 8 * 4);
  EXPECT_EQ(picture->pixels[3], 255);  // alpha
  EXPECT_FALSE(take_decoded(*slot));
}

// A picture the window gave back lends its buffer to the next decode, so a steady stream of
// same-sized pictures allocates nothing.
TEST(GuiFrameSlot, AGivenBackPictureIsDecodedInto) {
  auto slot = std::make_shared<FrameSlot>(RepaintHandle());
  slot->decoding = true;
  store_latest_frame(slot, jpeg(32, 8));
  frame_decode_loop(slot);
  auto first = take_decoded(*slot);
  ASSERT_TRUE(first);
  const auto* buffer = first->pixels.data();
  give_back_decoded(*slot, std::move(*first));
  slot->decoding = true;
  store_latest_frame(slot, jpeg(32, 8));
  frame_decode_loop(slot);
  auto second = take_decoded(*slot);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pixels.data(), buffer);
  EXPECT_EQ(second->width, 32u);
  EXPECT_EQ(second->pixels[3], 255);
}

// The frame trace's times travel with the picture that is shown: those of the newest JPEG, which
// the decoder took, not of the one it replaced; the count of arrivals includes both.
TEST(GuiFrameSlot, ThePictureTakenCarriesItsOwnJpegsTimes) {
  auto slot = std::make_shared<FrameSlot>(RepaintHandle());
  slot->decoding = true;
  const auto before = FrameTimes::Clock::now();
  store_latest_frame(slot, jpeg(16, 8));
  const session::JpegFrame newest = jpeg(32, 8);
  std::uint32_t hash = 0;
  for (std::size_t i = newest.size() - 16; i < newest.size(); ++i) hash = hash * 31 + newest[i];
  store_latest_frame(slot, newest);
  frame_decode_loop(slot);
  FrameTimes times;
  auto picture = take_decoded(*slot, &times);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 32u);
  EXPECT_EQ(times.bytes, newest.size());
  EXPECT_EQ(times.tail_hash, hash);
  EXPECT_GE(times.arrived, before);
  EXPECT_GE(times.decoded, times.arrived);
  EXPECT_EQ(slot->arrived_count.load(), 2u);
  EXPECT_EQ(slot->decoded_count.load(), 1u);
}

TEST(GuiFrameSlot, AFrameThatDoesNotDecodeIsDropped) {
  auto slot = std::make_shared<FrameSlot>(RepaintHandle());
  slot->decoding = true;
  store_latest_frame(slot, {1, 2, 3});
  frame_decode_loop(slot);
  EXPECT_EQ(slot->decoded_count.load(), 0u);
  EXPECT_FALSE(take_decoded(*slot));
}

TEST(GuiFrameSlot, TheLastFrameStoredIsNeverLeftPending) {
  const std::vector<session::JpegFrame> frames = {jpeg(8, 8), jpeg(16, 8), jpeg(24, 8)};
  auto slot = std::make_shared<FrameSlot>(RepaintHandle());
  auto sink = push_frame(slot);
  // Bursts land while loops start and finish; after each, the slot must come to rest with the
  // burst's last frame decoded.
  for (int burst = 0; burst < 200; ++burst) {
    const auto& last = frames[static_cast<std::size_t>(burst) % frames.size()];
    for (int i = 0; i <= burst % 5; ++i) sink(frames[static_cast<std::size_t>(i) % frames.size()]);
    sink(last);
    ASSERT_TRUE(test::wait_until([&] {
      std::lock_guard lock(slot->pending_mutex);
      return !slot->pending && !slot->decoding.load();
    })) << "burst " << burst;
    auto picture = take_decoded(*slot);
    ASSERT_TRUE(picture) << "burst " << burst;
    EXPECT_EQ(picture->width, 8u * (static_cast<std::uint32_t>(burst) % 3 + 1)) << "burst " << burst;
  }
}

}  // namespace
}  // namespace tervol::gui
