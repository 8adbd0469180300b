#pragma once
// The hand-off of JPEG frames from a capture thread to its video sender: two frames at most,
// the producer never waits (a full queue refuses the frame, so a slow channel drops frames at
// the source and the picture stays fresh), and either side may close it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/asio.hpp"

namespace tervol::remote {

using JpegBytes = std::vector<std::uint8_t>;

class FrameQueue {
 public:
  static constexpr std::size_t capacity = 2;

  FrameQueue();
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Any thread. False when the queue is full or closed; the frame is then dropped.
  bool try_put(JpegBytes jpeg);

  // Any thread. Once closed, puts fail and a waiting take() ends with nothing.
  void close();
  [[nodiscard]] bool is_open() const;

  // The consumer (one at a time), resumed on its own executor: the next frame; nothing once the
  // queue is closed and drained, or when the wait is cancelled.
  awaitable<std::optional<JpegBytes>> take();
  // The consumer, without waiting: the next frame if one is queued.
  std::optional<JpegBytes> try_take();

 struct Impl;  // opaque; shared with a parked take() so cancellation never outlives it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tervol::remote
