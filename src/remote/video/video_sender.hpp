#pragma once
// The host's side of the "video" channel: starts the capture thread, adapts the JPEG quality to
// what the channel still has to send, numbers the frames and sends them in chunks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "remote/screens/screen_selection.hpp"
#include "remote/video/video_settings.hpp"

namespace tervol::remote {

// What the sender needs of the "video" data channel. The WebRTC data channel provides it through
// a thin adapter. Contract: any thread; send_binary takes the message over, queues it and never
// waits for the peer, so it is accepted or refused at once.
class VideoChannel {
 public:
  virtual ~VideoChannel() = default;
  [[nodiscard]] virtual bool is_open() const = 0;
  // Bytes accepted for sending and not yet sent.
  [[nodiscard]] virtual std::uint64_t buffered_amount() const = 0;
  [[nodiscard]] virtual core::Status send_binary(std::vector<std::uint8_t> message) = 0;
};

// The time as the sender's drain watch reads it; tests pass a clock they move by hand.
using VideoClock = std::function<DrainWatch::Clock::time_point()>;

// The steady clock.
[[nodiscard]] VideoClock steady_video_clock();

// Told "No se puede capturar la pantalla: …" when capture cannot start.
using CaptureFailure = std::function<void(const std::string& text)>;

// Runs until the capture thread's queue ends, the channel is no longer open when a frame
// arrives, a send fails, or the channel has not drained for 3 s by `clock`; then stops the
// capture thread. Prints "[video] …" lines on standard output; when capture cannot start, prints
// "[!] No se puede capturar la pantalla: …" on standard error and tells `capture_failed` the
// same text without "[!] ". Spawn one per opening of the channel.
awaitable<void> run_video_sender(std::shared_ptr<VideoChannel> channel,
                                 std::shared_ptr<ScreenSelection> selection,
                                 VideoSettings settings, VideoClock clock = steady_video_clock(),
                                 CaptureFailure capture_failed = {});

}  // namespace tervol::remote
