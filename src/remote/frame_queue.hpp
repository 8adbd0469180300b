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

  // `executor` is where take() resumes.
  explicit FrameQueue(asio::any_io_executor executor);
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Any thread. False when the queue is full or closed; the frame is then dropped.
  bool try_put(JpegBytes jpeg);

  // Any thread. Once closed, puts fail and a waiting take() ends with nothing.
  void close();
  [[nodiscard]] bool is_open() const;

  // The consumer: the next frame, or nothing once the queue is closed.
  awaitable<std::optional<JpegBytes>> take();
  // The consumer, without waiting: the next frame if one is queued.
  std::optional<JpegBytes> try_take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervol::remote
