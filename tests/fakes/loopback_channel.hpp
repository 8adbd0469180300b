#pragma once
// Two DataChannels joined in process, for unit tests of channel code: what one end sends, the
// other receives, in order, on a delivery thread of its own (as the real stack calls handlers
// on its threads). Same limits as the real channel: open state and 64 KiB per message. An end
// whose consumer pauses it receives nothing more until resumed; the other end's buffered amount
// grows meanwhile.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "rtc/data_channel.hpp"

namespace tervol::rtc {

struct LoopbackLink;

// Test controls over the pair.
class LoopbackControl {
 public:
  explicit LoopbackControl(std::shared_ptr<LoopbackLink> link) : link_(std::move(link)) {}
  // Opens both ends (when the pair was made closed-for-now); each end reports open once.
  void open();
  // Closes the pair as a broken transport would, neither end asking; each end reports close.
  void close();
  // Called once, on the delivery thread after both ends have reported their close, with the end
  // that closed the pair: 0 for first, 1 for second, -1 for close() above.
  void on_closed(std::function<void(int by)> observer);
  // While paused nothing is delivered and the senders' buffered amounts grow; resuming
  // delivers what waits, in order.
  void set_paused(bool paused);
  // Waits until everything sent so far has been delivered (or the time is up); true if so.
  bool wait_delivered(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until every handler call due so far (open, message, close, of any pair) has returned,
  // or the time is up; true if so. After it, a handler that has not been called is not due.
  bool wait_handlers_done(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::shared_ptr<LoopbackLink> link_;
};

struct LoopbackPair {
  DataChannelPtr first;
  DataChannelPtr second;
  LoopbackControl control;
};

// Both ends carry `label`. With `open` the pair is open at once (each end reports open on the
// delivery thread); otherwise it stays connecting until control.open().
[[nodiscard]] LoopbackPair make_loopback_pair(const std::string& label, bool open = true);

}  // namespace tervol::rtc
