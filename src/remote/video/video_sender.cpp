#include "remote/video/video_sender.hpp"

#include <exception>
#include <string>

#include "core/async.hpp"
#include "core/console.hpp"
#include "remote/video/capture_loop.hpp"
#include "remote/video/video_chunk.hpp"
#include "remote/video/video_settings.hpp"

namespace tervol::remote {

namespace {

// However the sender ends (its loop, an exception, its frame destroyed while it waits), the
// capture thread must learn it: the flag and the closed queue are what that thread checks.
struct CaptureStopper {
  std::shared_ptr<VideoControls> controls;
  std::shared_ptr<FrameQueue> queue;
  ~CaptureStopper() {
    controls->stop = true;
    if (queue) queue->close();
  }
};

}  // namespace

VideoClock steady_video_clock() {
  return [] { return DrainWatch::Clock::now(); };
}

awaitable<void> run_video_sender(std::shared_ptr<VideoChannel> channel,
                                 std::shared_ptr<ScreenSelection> selection,
                                 VideoSettings settings, VideoClock clock, CaptureFailure capture_failed) {
  auto controls = std::make_shared<VideoControls>();
  controls->quality = settings.quality;
  CaptureStopper stopper{controls, nullptr};

  auto start = [&] { return start_capture_thread(settings.fps, settings.max_width, controls, selection); };
  std::optional<core::Result<std::shared_ptr<FrameQueue>>> started;
  try {
    auto result = co_await core::run_blocking(start);
    started.emplace(std::move(result));
  } catch (const std::exception& failure) {
    started.emplace(core::Error(failure.what()));
  }
  if (!*started) {
    const std::string text = "No se puede capturar la pantalla: " + started->error().text();
    core::print_err("[!] " + text);
    if (capture_failed) capture_failed(text);
    co_return;
  }
  auto queue = std::move(started->value());
  stopper.queue = queue;

  core::print_out("[video] compartiendo pantalla (" + std::to_string(settings.fps) + " fps máx., ancho máx. " +
                  std::to_string(settings.max_width) + "px)");
  std::uint32_t frame_number = 0;
  DrainWatch drain;
  for (;;) {
    auto jpeg = co_await queue->take();
    if (!jpeg || !channel->is_open()) break;
    const std::uint64_t buffered = channel->buffered_amount();
    // Nothing drained for 3 s: the stream is lost, and capturing on would only burn the CPU.
    if (drain.stalled(buffered, clock())) break;
    const QualityStep step = adapt_quality(controls->quality.load(), buffered);
    controls->quality = step.quality;
    if (!step.send) {
      // Back-pressure: this frame is dropped and takes no number; the capture loop offers the
      // newest picture again once the channel has had time to drain.
      controls->resend = true;
      continue;
    }
    auto chunks = chunk_frame(frame_number, *jpeg);
    bool sent = !chunks.empty();
    for (auto& chunk : chunks) {
      if (!channel->send_binary(std::move(chunk))) {
        sent = false;
        break;
      }
    }
    if (!sent && !chunks.empty()) break;
    if (sent) ++frame_number;
  }
  core::print_out("[video] transmisión detenida");
}

}  // namespace tervol::remote
