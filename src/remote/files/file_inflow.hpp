#pragma once
// The receive queue between a "file" channel's handlers and its receive loop. The handlers run
// on the stack's threads and must not wait, so a full queue pauses the channel instead: the
// stack stops reading, its receive window fills and the peer's sender is held back until the
// loop has caught up. A slow disk then slows the transfer instead of ending the session.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "core/queue.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {

// One message of the channel, or (nothing) the notice that the channel has closed.
using FileChannelItem = std::optional<rtc::ChannelMessage>;

// The channel is paused once this many items wait for the loop, and resumed once the loop has
// taken them down to the low mark.
inline constexpr std::size_t file_receive_queue_items = 64;
inline constexpr std::size_t file_receive_resume_items = 32;
// A stack that cannot pause keeps delivering: this far behind, the channel is given up, and
// both sides' transfers fail as on a lost connection.
inline constexpr std::size_t file_receive_limit_items = 4096;

namespace detail {
struct FileInflowGate;
}

class FileInflowReceiver;

// The handlers' end; copyable, never waits.
class FileInflowSender {
 public:
  // Queues the item, pausing the channel when the queue is full. False when the loop has ended
  // or the queue was given up.
  bool put(FileChannelItem item) const;

 private:
  friend std::pair<FileInflowSender, FileInflowReceiver> make_file_inflow(const rtc::DataChannelPtr&);
  FileInflowSender(core::QueueSender<FileChannelItem> items, std::shared_ptr<detail::FileInflowGate> gate)
      : items_(std::move(items)), gate_(std::move(gate)) {}
  core::QueueSender<FileChannelItem> items_;
  std::shared_ptr<detail::FileInflowGate> gate_;
};

// The receive loop's end.
class FileInflowReceiver {
 public:
  // The next item, resuming the channel once the queue is down to the low mark; nothing once
  // every sender is gone or the queue was given up.
  awaitable<std::optional<FileChannelItem>> take();

  // How many times the channel was paused so far.
  [[nodiscard]] std::uint64_t pauses() const;

 private:
  friend std::pair<FileInflowSender, FileInflowReceiver> make_file_inflow(const rtc::DataChannelPtr&);
  FileInflowReceiver(core::QueueReceiver<FileChannelItem> items, std::shared_ptr<detail::FileInflowGate> gate)
      : items_(std::move(items)), gate_(std::move(gate)) {}
  core::QueueReceiver<FileChannelItem> items_;
  std::shared_ptr<detail::FileInflowGate> gate_;
};

// The queue for `channel` (held weakly: the channel owns its handlers). Giving the queue up
// closes the channel.
[[nodiscard]] std::pair<FileInflowSender, FileInflowReceiver> make_file_inflow(const rtc::DataChannelPtr& channel);

}  // namespace tervol::remote
