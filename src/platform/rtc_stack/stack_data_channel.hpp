#pragma once
// A data channel of the own stack's peer connection (see stack_peer_connection.hpp). Its
// methods may be called from any thread: they check what they can at once and post the rest to
// the network loop, where the connection owns the SCTP stream the channel rides on.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtc_stack/network_loop.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::rtc_stack {

class StackDataChannel;

// What a channel needs of its connection; called on the loop's thread only.
class ChannelOwner {
 public:
  virtual void channel_send(const std::shared_ptr<StackDataChannel>& channel, bool binary,
                            std::vector<std::uint8_t> message) = 0;
  virtual void channel_close(const std::shared_ptr<StackDataChannel>& channel) = 0;
  virtual void channel_threshold(const std::shared_ptr<StackDataChannel>& channel) = 0;
  // The channel's consumer paused or resumed it: bring the association's reading in line.
  virtual void channel_pause(const std::shared_ptr<StackDataChannel>& channel) = 0;

 protected:
  ~ChannelOwner() = default;
};

class StackDataChannel final : public rtc::DataChannel {
 public:
  StackDataChannel(NetworkLoop& loop, std::weak_ptr<ChannelOwner> owner, std::string label,
                   bool ordered);

  [[nodiscard]] rtc::ReadyState ready_state() const override { return state_.load(); }
  [[nodiscard]] core::Status send_text(std::string_view text) override;
  [[nodiscard]] core::Status send_binary(std::string_view bytes) override;
  [[nodiscard]] core::Status send_binary_owned(std::vector<std::uint8_t> bytes) override;
  // Bytes not yet handed to usrsctp: those posted to the loop plus the SCTP layer's queue on
  // this stream as last seen on the loop (after each send and each low-threshold event), so it
  // may read high for a while, never low.
  [[nodiscard]] std::uint64_t buffered_amount() const override;
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override;
  void close() override;
  // A pause asked on the loop's thread takes effect at once (the association reads nothing more
  // from then on); elsewhere, and for every resume, through the loop.
  void pause_receiving() override;
  void resume_receiving() override;

  // ---- for the connection, on the loop's thread
  [[nodiscard]] bool ordered() const { return ordered_; }
  [[nodiscard]] std::optional<std::uint16_t> stream() const { return stream_; }
  void set_stream(std::uint16_t stream) { stream_ = stream; }
  [[nodiscard]] std::uint64_t threshold() const { return threshold_.load(); }
  // The connection took a posted message (sent, queued or dropped).
  void taken(std::size_t size) { posted_ -= size; }
  // The SCTP layer's queue on this stream now holds `queued` bytes: reports low when the
  // amount has fallen to the threshold since it was last above it.
  void settle(std::size_t queued);
  void mark_open();
  void mark_closing() { state_ = rtc::ReadyState::closing; }
  void mark_closed();
  [[nodiscard]] bool closing_locally() const { return state_.load() == rtc::ReadyState::closing; }
  // Hands a message to the handler, or keeps it while the channel is paused (one that arrives
  // before a pause asked from another thread has reached the loop).
  void deliver(rtc::ChannelMessage message);
  // Hands over the kept messages, in order, until the channel is paused again.
  void release_held();
  [[nodiscard]] bool receive_paused() const { return receive_paused_.load(); }
  // Whether the connection counts this channel among the paused ones of its association.
  [[nodiscard]] bool pause_counted() const { return pause_counted_; }
  void set_pause_counted(bool counted) { pause_counted_ = counted; }

 private:
  core::Status post_send(bool binary, std::vector<std::uint8_t> message);

  NetworkLoop& loop_;
  std::weak_ptr<ChannelOwner> owner_;
  const bool ordered_;
  std::atomic<rtc::ReadyState> state_{rtc::ReadyState::connecting};
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> threshold_{0};
  std::atomic<bool> above_{false};
  std::atomic<bool> receive_paused_{false};
  std::optional<std::uint16_t> stream_;  // loop only
  std::deque<rtc::ChannelMessage> held_;  // loop only
  bool pause_counted_ = false;            // loop only
};

}  // namespace tervol::rtc_stack
