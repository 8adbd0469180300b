#pragma once
// The capture thread of one "video" channel: capture the chosen screen, reduce, fingerprint,
// encode when the picture changed (or repeat the last JPEG every 2 s), and offer the JPEG to the
// sender through a queue of two frames without ever waiting on it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "remote/screens/screen_selection.hpp"
#include "remote/video/frame_queue.hpp"

namespace tervol::remote {

// Shared by the capture thread and its video sender: the JPEG quality (read at every encode,
// written by the sender) and the sender's "I am gone" flag.
struct VideoControls {
  std::atomic<std::uint8_t> quality{60};
  std::atomic<bool> stop{false};
  // Set by the sender when back-pressure made it drop a frame: the loop hands the last picture
  // over again soon, since a loop that captures on change may see no further change to send.
  std::atomic<bool> resend{false};
};

// The loop's sense of time, so tests can run it without waiting.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~LoopClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
};

// The real clock: steady_clock and std::this_thread::sleep_for.
[[nodiscard]] LoopClock& steady_loop_clock();

// 1 s for fps 0 or 1, else 1000 / fps ms rounded down (0 above 1000: no pause).
[[nodiscard]] std::chrono::milliseconds round_period(std::uint64_t fps);

// A frame is repeated when nothing was sent for this long.
inline constexpr std::chrono::seconds video_repeat_after{2};

// While it waits for the screen to change, the loop looks this often at its sender's end and
// at the controller's choice of screen.
inline constexpr std::chrono::milliseconds change_wait_slice{100};

struct CaptureLoopArgs {
  std::uint64_t fps = 15;
  std::uint64_t max_width = 1920;
  std::shared_ptr<VideoControls> controls;
  std::shared_ptr<ScreenSelection> selection;
  std::shared_ptr<FrameQueue> queue;
  // Called exactly once, before the first round: success, or why the capturer did not open.
  std::function<void(core::Status)> report;
  LoopClock* clock = nullptr;
};

// The thread's body. Runs until the queue is closed or `stop` is set (checked after every round,
// and every `change_wait_slice` while it waits), then closes the queue so a waiting sender wakes
// up. Prints "[captura] error: …" for a failed capture and tries again after 1 s. Where the
// grabber watches changes, it captures only after a change (or a new choice of screen) and at
// most once per frame period; a still screen costs no capture, only the repeat of the last
// picture every 2 s. Elsewhere every round captures and the fingerprint decides. A frame that is
// probably new is encoded while its fingerprint is computed (FrameEncoder).
void capture_encode_loop(CaptureLoopArgs args);

// Starts the capture thread (one of the process's workers; its stop request closes the queue)
// and waits (blocking: run it on the blocking pool) up to `wait_limit` for its report. Returns
// the receiving end of its queue, or the thread's own error, or "la captura de pantalla no
// arrancó a tiempo" when no report came.
[[nodiscard]] core::Result<std::shared_ptr<FrameQueue>> start_capture_thread(
    std::uint64_t fps, std::uint64_t max_width, std::shared_ptr<VideoControls> controls,
    std::shared_ptr<ScreenSelection> selection,
    std::chrono::milliseconds wait_limit = std::chrono::seconds(150));

}  // namespace tervol::remote
