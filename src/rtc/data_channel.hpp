#pragma once
// One WebRTC data channel, independent of the stack underneath (platform/rtc_stack, or the
// in-process loopback of the unit tests).
//
// Threads: the stack calls the handlers on its own thread (the stack's network thread, the
// loopback's delivery thread). A handler must return at once: never block, wait or
// close a peer connection synchronously there; post the work to your own executor instead.
// Every method may be called from any thread, handlers included.
//
// Handler rules:
// - on_open: called once when the channel opens; installed while the channel is already open
//   (the answering side receives its channels open), it is called at once, on the installing
//   thread. The ready state reads open before the handler runs.
// - on_message: messages that arrive before a handler is installed are kept (a bounded number)
//   and handed to the first handler on the installing thread.
// - on_close: called once, when the channel has closed for whatever reason (local close, the
//   peer's close, the peer connection's end); installed after that, it is called at once.
// - After the close has been reported every handler is released, which breaks the reference
//   cycles of handlers that hold their own channel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tervol::rtc {

// Largest message the program sends on a channel; it accepts what browsers may send (256 KiB).
inline constexpr std::size_t max_message_size = 65536;

enum class ReadyState { connecting, open, closing, closed };
[[nodiscard]] std::string_view to_string(ReadyState state);

struct ChannelMessage {
  bool binary = false;
  std::string data;  // the text's bytes, or the binary payload
};

class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  using Handler = std::function<void()>;
  using MessageHandler = std::function<void(ChannelMessage)>;

  virtual ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] virtual ReadyState ready_state() const = 0;

  // Queue one message for sending; fails when the channel is not open or the message is larger
  // than max_message_size. Never waits for the peer.
  [[nodiscard]] virtual core::Status send_text(std::string_view text) = 0;
  [[nodiscard]] virtual core::Status send_binary(std::string_view bytes) = 0;
  // The same, taking the bytes over: a stack that can keep them sends them without a copy.
  [[nodiscard]] virtual core::Status send_binary_owned(std::vector<std::uint8_t> bytes);

  // Bytes accepted by send_* and not yet handed to the network.
  [[nodiscard]] virtual std::uint64_t buffered_amount() const = 0;
  // on_buffered_amount_low fires each time the buffered amount falls to this value or below.
  virtual void set_buffered_amount_low_threshold(std::uint64_t bytes) = 0;

  // Starts closing; idempotent. on_close follows once the channel is closed.
  virtual void close() = 0;

  // Flow control for a consumer that falls behind: while paused the channel hands on_message
  // nothing more and the transport holds the peer's sender back (its buffered amount grows)
  // instead of anything being dropped; resuming hands over what waited, in order. Called on the
  // thread that runs the handlers (inside on_message, typically), the pause holds from the
  // next message on; called elsewhere, a message already on its way may still arrive. Calls do
  // not nest: the last one counts. A stack that cannot pause ignores them (the default). On the
  // own stack every channel of a connection shares one receive window, so a paused channel
  // holds back the others of its connection too.
  virtual void pause_receiving() {}
  virtual void resume_receiving() {}

  void on_open(Handler handler);
  void on_message(MessageHandler handler);
  void on_close(Handler handler);
  void on_buffered_amount_low(Handler handler);

 protected:
  explicit DataChannel(std::string label);

  // For implementations: report events. Each may be called from any thread; open and close
  // are reported at most once each (later calls are ignored), nothing after close. The object
  // must be owned by a shared_ptr (handlers may drop the last outside reference meanwhile).
  void report_open();
  void report_message(ChannelMessage message);
  void report_close();
  void report_buffered_amount_low();

 private:
  struct Handlers;
  std::string label_;
  std::unique_ptr<Handlers> handlers_;
};

using DataChannelPtr = std::shared_ptr<DataChannel>;

}  // namespace tervol::rtc
