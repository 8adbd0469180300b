#pragma once
// SCTP over the layer below (DTLS in a connection), through usrsctp's AF_CONN interface: one
// association per transport, carrying the data channels' messages on numbered streams.
//
// Its state follows the association: connecting until it is up, connected, then failed at once
// on an ABORT or a lost association, closed at once on a SHUTDOWN from either side. Its payload
// is messages, not packets: send(stream, ppid, message, unordered) and on_message; the packet
// send() of the base refuses.
//
// Flow control both ways: messages usrsctp cannot take yet wait in this object's own queue
// (buffered_amount, with a low-threshold event per stream); pause_receiving() stops reading, so
// the receive window fills and the peer's sender is held back instead of anything being dropped.
//
// Threads: like every layer, created, called and destroyed on its loop's thread, where its
// handlers run too; usrsctp's timers run in the loops' ticks (usrsctp_library), and a tick on
// another loop reaches it only through its own loop.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <chrono>
#include <vector>

#include "platform/rtc_stack/transport.hpp"

struct socket;

namespace tervol::rtc_stack {

class NetworkLoop;

class SctpTransport final : public Transport {
 public:
  // The largest packet handed to the layer below. WebRTC keeps UDP payloads at 1,200 bytes (no
  // IPv6 fragmentation, room for tunnels); a DTLS 1.2 record with AES-GCM adds 37 bytes to what
  // it carries (13 of header, 8 of explicit nonce, 16 of tag). Path MTU discovery is off: the
  // layers below cannot report a too-big packet.
  static constexpr std::uint32_t path_mtu = 1200 - 37;

  struct Options {
    std::uint16_t local_port = 5000;
    std::uint16_t remote_port = 5000;
    // The largest message either way (a=max-message-size); a bigger incoming one aborts.
    std::size_t max_message_size = 64 * 1024;
    // usrsctp's socket buffers. The receive buffer is the window offered to the peer.
    // Measured over MemoryLink with 16,000-byte messages (see the buffer measurement in
    // tests/unit/rtc_stack_sctp_test.cpp, 100 MB, release build): 128 KiB 114 MB/s, 256 KiB
    // 193, 512 KiB 195, 1 MiB 195, 2 MiB 183, 4 MiB 174. In memory the round trip is ~0, so
    // 256 KiB already suffices; a real path needs a window of rate × round trip, and 1 MiB
    // keeps 60 MB/s up to a ~17 ms round trip while larger buffers only add queueing delay.
    int send_buffer = 1024 * 1024;
    int receive_buffer = 1024 * 1024;
    // How soon a silent peer fails the association: a heartbeat after this much idle time, and
    // the association is lost after this many retransmissions in a row.
    std::chrono::milliseconds heartbeat_interval{10000};
    std::uint16_t max_retransmissions = 10;
    std::chrono::milliseconds rto_max{10000};
  };

  using MessageHandler = std::function<void(std::uint16_t stream, std::uint32_t ppid, Bytes message)>;
  using StreamHandler = std::function<void(std::uint16_t stream)>;

  // Starts the association at once (both ends connect; SCTP resolves the collision): create it
  // once the layer below is connected. It takes over `lower`'s receive handler.
  SctpTransport(NetworkLoop& loop, Transport& lower, Options options);
  SctpTransport(NetworkLoop& loop, Transport& lower) : SctpTransport(loop, lower, Options{}) {}
  // Aborts a live association. Safe while other loops still tick usrsctp's timers.
  ~SctpTransport() override;

  // Packets are not this layer's payload: always false.
  bool send(Bytes packet) override;
  // Sends one whole message. False when not connected, or the message is empty or larger than
  // the maximum; otherwise it is sent or queued (see buffered_amount).
  bool send(std::uint16_t stream, std::uint32_t ppid, Bytes message, bool unordered);
  // Graceful SHUTDOWN (messages already handed to usrsctp still go out), then closed.
  void close() override;

  // Resets our outgoing side of a stream (after the messages queued on it); the peer answers
  // with its own, reported by on_stream_reset.
  void reset_stream(std::uint16_t stream);

  // Bytes accepted by send() on a stream and not yet handed to usrsctp.
  [[nodiscard]] std::size_t buffered_amount(std::uint16_t stream) const;
  // on_buffered_amount_low fires when a stream's buffered amount falls to `bytes` or below.
  void set_buffered_amount_low(std::uint16_t stream, std::size_t bytes);

  void pause_receiving();
  void resume_receiving();

  void on_message(MessageHandler handler) { message_handler_ = std::move(handler); }
  // The peer reset its outgoing side of a stream (it closed the channel); our side is reset in
  // answer unless it already was.
  void on_stream_reset(StreamHandler handler) { stream_reset_handler_ = std::move(handler); }
  void on_buffered_amount_low(StreamHandler handler) { low_handler_ = std::move(handler); }

  // For the process-wide usrsctp glue only.
  void queue_outgoing(Bytes packet);
  void send_outgoing(Bytes packet);
  void flush_outgoing();
  void handle_socket_events();
  // usrsctp raised a socket event on the loop's thread, inside one of our calls into it.
  void note_socket_event() { socket_events_ = true; }

 private:
  struct Queued {
    std::uint16_t stream;
    std::uint32_t ppid;
    bool unordered;
    std::vector<std::uint8_t> message;
  };

  void configure(const Options& options);
  void read_socket();
  void handle_notification(const std::vector<std::uint8_t>& notification);
  void handle_stream_reset(const std::uint8_t* data, std::size_t length);
  void send_queued();
  void try_resets();
  void abort_association();
  void fail();

  NetworkLoop& loop_;
  Transport& lower_;
  Options options_;
  void* address_ = nullptr;
  struct socket* sock_ = nullptr;
  bool paused_ = false;
  bool sending_ = false;
  bool socket_events_ = false;
  // Packets usrsctp handed over during our calls into it, end to end, and their sizes.
  std::vector<std::uint8_t> outgoing_bytes_;
  std::vector<std::size_t> outgoing_sizes_;
  bool flushing_ = false;
  std::vector<std::uint8_t> read_buffer_;
  std::vector<std::uint8_t> partial_message_;
  std::vector<std::uint8_t> partial_notification_;
  std::deque<Queued> queue_;
  std::map<std::uint16_t, std::size_t> buffered_;
  std::map<std::uint16_t, std::size_t> low_thresholds_;
  std::set<std::uint16_t> resets_wanted_;
  std::set<std::uint16_t> reset_outgoing_;
  MessageHandler message_handler_;
  StreamHandler stream_reset_handler_;
  StreamHandler low_handler_;
};

}  // namespace tervol::rtc_stack
