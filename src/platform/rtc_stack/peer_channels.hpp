#pragma once
// The data channels of one connection: which SCTP stream each rides on (ours by DTLS role,
// RFC 8832), their DCEP open and ack, what they send and receive, the count of paused ones that
// stops the association's reading, and their close by stream reset or with the connection.
//
// Threads: the NetworkLoop's only, like the connection that owns it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtc_stack/stack_data_channel.hpp"
#include "platform/rtc_stack/transport.hpp"

namespace tervol::rtc_stack {

class DtlsTransport;
class SctpTransport;

class PeerChannels {
 public:
  struct Hooks {
    // Makes a channel the connection owns, for an OPEN from the peer.
    std::function<std::shared_ptr<StackDataChannel>(const std::string& label, bool ordered)> make_channel;
    // Hands a channel the peer opened to the application.
    std::function<void(const std::shared_ptr<StackDataChannel>&)> announce;
  };

  // The transports stay the connection's: the table sees them as they are, absent before SCTP
  // is up and after teardown.
  PeerChannels(const std::unique_ptr<DtlsTransport>& dtls, const std::unique_ptr<SctpTransport>& sctp,
               Hooks hooks);

  // ---- what a channel asks of its connection (ChannelOwner)
  void send(const std::shared_ptr<StackDataChannel>& channel, bool binary, std::vector<std::uint8_t> message);
  void close(const std::shared_ptr<StackDataChannel>& channel);
  void set_threshold(const std::shared_ptr<StackDataChannel>& channel);
  // Counts the channel as paused while its consumer wants it and it is neither closing nor
  // closed; the association reads nothing while any channel is counted.
  void update_pause(const std::shared_ptr<StackDataChannel>& channel);

  // Only on a live association: reading must go on until its COMM_UP has been read.
  void apply_receive_pause();
  // A channel created here: opened at once on a live association, else once it is up.
  void add(const std::shared_ptr<StackDataChannel>& channel);
  // The association is up: opens the channels created before it.
  void open_waiting();

  // ---- what the association reports
  void on_message(std::uint16_t stream, std::uint32_t ppid, Bytes message);
  // True when the peer closed the channel (its reset came first).
  [[nodiscard]] bool on_stream_reset(std::uint16_t stream);
  void on_buffered_amount_low(std::uint16_t stream);

  // The connection ended: every channel closes with it.
  void close_all();

 private:
  [[nodiscard]] bool dtls_client() const;
  [[nodiscard]] std::optional<std::uint16_t> free_stream() const;
  void open(const std::shared_ptr<StackDataChannel>& channel);
  void forget(const std::shared_ptr<StackDataChannel>& channel);
  void on_dcep(std::uint16_t stream, Bytes message);

  const std::unique_ptr<DtlsTransport>& dtls_;
  const std::unique_ptr<SctpTransport>& sctp_;
  Hooks hooks_;
  std::map<std::uint16_t, std::shared_ptr<StackDataChannel>> streams_;
  std::vector<std::shared_ptr<StackDataChannel>> unopened_;  // created before SCTP was up
  std::size_t paused_channels_ = 0;  // channels whose consumer paused them
};

}  // namespace tervol::rtc_stack
