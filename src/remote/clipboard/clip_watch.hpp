#pragma once
// The clipboard watchers: one per opening of a "clip" or "clipimg" channel, polling this side's
// clipboard and sending each new content in pieces. A content whose fingerprint is the one last
// sent or written is not sent again, so a received content does not come back.

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "core/asio.hpp"
#include "rtc/data_channel.hpp"
#include "remote/clipboard/clip_fingerprint.hpp"
#include "remote/clipboard/clipboard.hpp"

namespace tervol::remote {

struct ClipSettings {
  // The pause between two polls (the period is the pause plus the poll's own work).
  std::chrono::steady_clock::duration text = std::chrono::milliseconds(300);
  std::chrono::steady_clock::duration image = std::chrono::seconds(1);
  bool debug = false;  // each content sent logged (ClipWatch::debug)
};

struct ClipWatch {
  rtc::DataChannelPtr channel;
  ClipboardPtr clipboard;
  std::shared_ptr<std::atomic<bool>> allowed;  // read at each poll
  SharedFingerprint fingerprint;
  std::shared_ptr<ReceivedWrites> received;  // of the same channel; none: nothing is received
  // False: the content found at the first poll is only recorded (the host does not send what
  // its clipboard held before the session).
  bool send_initial = false;
  std::chrono::steady_clock::duration pause{};
  bool debug = false;  // "[portapapeles] enviando …" on standard error for each content sent
};

// Each runs until it finds its channel not open after a pause, or a send fails. Clipboard reads
// and PNG work run on the blocking pool.
awaitable<void> watch_clipboard_text(ClipWatch watch);
awaitable<void> watch_clipboard_images(ClipWatch watch);

// Sends `payload` as transfer `id`, piece after piece, each once the channel has sent most of
// what it holds, so that a large image does not pile up in its buffer. False when a send fails.
awaitable<bool> send_clip_pieces(rtc::DataChannelPtr channel, std::uint64_t id,
                                 std::string_view payload);

}  // namespace tervol::remote
