#pragma once
// DataChannel over a webrtcbin data channel (internal to the webrtcbin implementation).

#include "rtc/data_channel.hpp"
#include "platform/webrtc/gst_support.hpp"

#include <mutex>
#include <vector>

namespace tervol::platform::webrtc {

class GstDataChannel final : public rtc::DataChannel {
 public:
  // What the peer connection learns from its channels.
  struct Hooks {
    // Runs once (on a stack thread) when the channel starts closing without this side having
    // asked for it: the peer connection uses it to notice a peer that is closing.
    std::function<void()> on_peer_close;
    // Runs after each message the stack has taken for sending, on the sending thread.
    std::function<void()> on_sent;
  };

  // Takes its own reference on `channel`.
  [[nodiscard]] static std::shared_ptr<GstDataChannel> wrap(GstWebRTCDataChannel* channel,
                                                            Hooks hooks);
  ~GstDataChannel() override;

  [[nodiscard]] rtc::ReadyState ready_state() const override;
  [[nodiscard]] core::Status send_text(std::string_view text) override;
  [[nodiscard]] core::Status send_binary(std::string_view bytes) override;
  [[nodiscard]] core::Status send_binary_owned(std::vector<std::uint8_t> bytes) override;
  [[nodiscard]] std::uint64_t buffered_amount() const override;
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override;
  void close() override;

  // Asks the stack to close the channel (the peer sees its stream reset).
  void start_close();
  // True once the stack reports the channel closed, or after detach().
  [[nodiscard]] bool stack_closed() const;
  // Teardown: cuts the channel from the stack, reports the close if the stack did not, and
  // drops the stack object. Afterwards the channel reads closed and refuses to send.
  void detach();

  explicit GstDataChannel(std::string label);  // use wrap()

 private:
  friend struct GstChannelSignals;
  void connect_signals();
  void handle_stack_close();
  void note_peer_close();  // runs on_peer_close_ once, unless this side closed first
  // Hands `data` (one reference taken over) to the stack as one binary message.
  [[nodiscard]] core::Status send_bytes(GBytes* data);

  mutable std::mutex mu_;                    // guards the stack object
  GstWebRTCDataChannel* channel_ = nullptr;  // null after detach()
  std::vector<gulong> signal_ids_;
  mutable std::mutex hook_mu_;  // apart from mu_: the stack may report a close inside a send
  std::function<void()> on_peer_close_;
  std::function<void()> on_sent_;  // set before any send, never changed
  bool closed_by_us_ = false;
  bool peer_close_noted_ = false;
  bool stack_closed_ = false;
};

}  // namespace tervol::platform::webrtc
