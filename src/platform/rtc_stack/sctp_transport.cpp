#include "platform/rtc_stack/sctp_transport.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <usrsctp.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/usrsctp_library.hpp"

namespace tervol::rtc_stack {
namespace {

// WebRTC opens at most 1,024 channels each way in practice; both directions are offered alike.
constexpr std::uint16_t sctp_streams = 1024;
// Read passes per turn of the loop, so a fast sender cannot starve the loop's other work.
constexpr int sctp_reads_per_turn = 64;
// An incoming message may exceed the advertised maximum by this much before it is refused.
constexpr std::size_t sctp_receive_margin = 1024;
// usrsctp's path MTU on an AF_CONN socket leaves out SCTP's 12-byte common header (measured:
// a path MTU of 1,000 gives packets of up to 1,012 bytes).
constexpr std::uint32_t sctp_common_header = 12;

template <typename T>
bool sctp_set(struct socket* sock, int level, int name, const T& value) {
  return usrsctp_setsockopt(sock, level, name, &value, sizeof value) == 0;
}

sockaddr_conn sctp_address(void* address, std::uint16_t port) {
  sockaddr_conn result;
  std::memset(&result, 0, sizeof result);
  result.sconn_family = AF_CONN;
  result.sconn_port = htons(port);
  result.sconn_addr = address;
  return result;
}

}  // namespace

SctpTransport::SctpTransport(NetworkLoop& loop, Transport& lower, Options options)
    : loop_(loop), lower_(lower), options_(options), read_buffer_(64 * 1024) {
  usrsctp_library::ensure_started();
  address_ = usrsctp_library::add(loop_, *this);
  sock_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (sock_ == nullptr) {
    change_state(TransportState::failed);
    return;
  }
  usrsctp_set_non_blocking(sock_, 1);
  usrsctp_library::watch(sock_, address_);
  configure(options_);
  lower_.on_receive([this](Bytes packet) {
    usrsctp_library::note_incoming(loop_, packet);
    socket_events_ = false;
    usrsctp_conninput(address_, packet.data(), packet.size(), 0);
    // What the packet made readable or writable is handled now, not in the posted pass: a burst
    // of datagrams keeps the loop in libnice's receive source until it ends, and meanwhile no
    // message would reach its channel and no queued one would go out (the window stays shut).
    if (socket_events_) {
      handle_socket_events();
    } else {
      flush_outgoing();
    }
  });
  sockaddr_conn local = sctp_address(address_, options_.local_port);
  sockaddr_conn remote = sctp_address(address_, options_.remote_port);
  const bool bound = usrsctp_bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  const bool connecting =
      bound && (usrsctp_connect(sock_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 ||
                errno == EINPROGRESS);
  flush_outgoing();
  if (!connecting) change_state(TransportState::failed);
}

SctpTransport::~SctpTransport() {
  lower_.on_receive(nullptr);
  if (sock_ != nullptr) {
    // An association still alive is aborted rather than left to usrsctp's timers: its packets
    // could not reach the peer once the address is gone.
    const linger abort_on_close{1, 0};
    sctp_set(sock_, SOL_SOCKET, SO_LINGER, abort_on_close);
    usrsctp_close(sock_);
    flush_outgoing();
  }
  usrsctp_library::remove(address_);
}

void SctpTransport::configure(const Options& options) {
  sctp_set(sock_, SOL_SOCKET, SO_SNDBUF, options.send_buffer);
  sctp_set(sock_, SOL_SOCKET, SO_RCVBUF, options.receive_buffer);
  sctp_set(sock_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET,
           sctp_assoc_value{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ});
  sctp_set(sock_, IPPROTO_SCTP, SCTP_RECVRCVINFO, int{1});
  // Small messages (input, round trips) leave at once instead of waiting to be bundled.
  sctp_set(sock_, IPPROTO_SCTP, SCTP_NODELAY, int{1});
  for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SHUTDOWN_EVENT, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    sctp_set(sock_, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  sctp_initmsg init{};
  init.sinit_num_ostreams = sctp_streams;
  init.sinit_max_instreams = sctp_streams;
  sctp_set(sock_, IPPROTO_SCTP, SCTP_INITMSG, init);
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  path.spp_flags = SPP_PMTUD_DISABLE | SPP_HB_ENABLE;
  path.spp_pathmtu = path_mtu - sctp_common_header;
  path.spp_hbinterval = static_cast<std::uint32_t>(options.heartbeat_interval.count());
  path.spp_pathmaxrxt = options.max_retransmissions;
  sctp_set(sock_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);
  sctp_rtoinfo rto{};
  rto.srto_assoc_id = SCTP_FUTURE_ASSOC;
  rto.srto_max = static_cast<std::uint32_t>(options.rto_max.count());
  // A maximum below usrsctp's default minimum (1 s) lowers the minimum with it.
  rto.srto_min = std::min<std::uint32_t>(rto.srto_max, 1000);
  sctp_set(sock_, IPPROTO_SCTP, SCTP_RTOINFO, rto);
  sctp_assocparams association{};
  association.sasoc_assoc_id = SCTP_FUTURE_ASSOC;
  association.sasoc_asocmaxrxt = options.max_retransmissions;
  sctp_set(sock_, IPPROTO_SCTP, SCTP_ASSOCINFO, association);
}

bool SctpTransport::send(Bytes /*packet*/) { return false; }

bool SctpTransport::send(std::uint16_t stream, std::uint32_t ppid, Bytes message, bool unordered) {
  if (state() != TransportState::connected || message.empty() || message.size() > options_.max_message_size) {
    return false;
  }
  queue_.push_back(Queued{stream, ppid, unordered, std::vector<std::uint8_t>(message.begin(), message.end())});
  buffered_[stream] += message.size();
  send_queued();
  return true;
}

void SctpTransport::send_queued() {
  // A low-threshold handler may send again; the outer pass then carries on with its message.
  if (sending_) return;
  sending_ = true;
  while (!queue_.empty() && state() == TransportState::connected) {
    Queued& item = queue_.front();
    sctp_sndinfo info{};
    info.snd_sid = item.stream;
    info.snd_flags = item.unordered ? SCTP_UNORDERED : 0;
    info.snd_ppid = htonl(item.ppid);
    usrsctp_library::note_activity(loop_);
    const auto sent = usrsctp_sendv(sock_, item.message.data(), item.message.size(), nullptr, 0, &info,
                                    sizeof info, SCTP_SENDV_SNDINFO, 0);
    flush_outgoing();
    // EWOULDBLOCK: usrsctp's buffer is full, the writable upcall resumes. Any other refusal
    // comes with a notification that ends the association.
    if (sent < 0) break;
    const std::uint16_t stream = item.stream;
    const std::size_t size = item.message.size();
    queue_.pop_front();
    auto& buffered = buffered_[stream];
    const std::size_t before = buffered;
    buffered -= size;
    const auto threshold = low_thresholds_.find(stream);
    const std::size_t low = threshold == low_thresholds_.end() ? 0 : threshold->second;
    if (buffered == 0) buffered_.erase(stream);
    if (before > low && before - size <= low && low_handler_) low_handler_(stream);
  }
  sending_ = false;
  try_resets();
}

void SctpTransport::close() {
  if (finished()) return;
  queue_.clear();
  buffered_.clear();
  if (sock_ != nullptr) {
    usrsctp_library::note_activity(loop_);
    usrsctp_shutdown(sock_, SHUT_WR);
    flush_outgoing();
  }
  change_state(TransportState::closed);
}

void SctpTransport::reset_stream(std::uint16_t stream) {
  if (finished()) return;
  reset_outgoing_.insert(stream);
  resets_wanted_.insert(stream);
  try_resets();
}

void SctpTransport::try_resets() {
  if (resets_wanted_.empty() || state() != TransportState::connected) return;
  std::vector<std::uint16_t> ready;
  for (std::uint16_t stream : resets_wanted_) {
    if (!buffered_.contains(stream)) ready.push_back(stream);
  }
  if (ready.empty()) return;
  std::vector<std::uint8_t> request(sizeof(sctp_reset_streams) + ready.size() * sizeof(std::uint16_t));
  auto* reset = reinterpret_cast<sctp_reset_streams*>(request.data());
  reset->srs_assoc_id = SCTP_ALL_ASSOC;
  reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  reset->srs_number_streams = static_cast<std::uint16_t>(ready.size());
  std::memcpy(request.data() + sizeof(sctp_reset_streams), ready.data(), ready.size() * sizeof(std::uint16_t));
  usrsctp_library::note_activity(loop_);
  const bool sent = usrsctp_setsockopt(sock_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(),
                                       static_cast<socklen_t>(request.size())) == 0;
  flush_outgoing();
  // Refused while an earlier request is outstanding: retried when its answer comes.
  if (sent) {
    for (std::uint16_t stream : ready) resets_wanted_.erase(stream);
  }
}

std::size_t SctpTransport::buffered_amount(std::uint16_t stream) const {
  const auto found = buffered_.find(stream);
  return found == buffered_.end() ? 0 : found->second;
}

void SctpTransport::set_buffered_amount_low(std::uint16_t stream, std::size_t bytes) {
  low_thresholds_[stream] = bytes;
}

void SctpTransport::pause_receiving() { paused_ = true; }

void SctpTransport::resume_receiving() {
  if (!paused_) return;
  paused_ = false;
  loop_.post([address = address_] {
    if (SctpTransport* transport = usrsctp_library::find(address)) transport->handle_socket_events();
  });
}

void SctpTransport::queue_outgoing(Bytes packet) {
  outgoing_bytes_.insert(outgoing_bytes_.end(), packet.begin(), packet.end());
  outgoing_sizes_.push_back(packet.size());
}

void SctpTransport::send_outgoing(Bytes packet) { lower_.send(packet); }

void SctpTransport::flush_outgoing() {
  if (outgoing_sizes_.empty() || flushing_) return;
  // Sending may call into usrsctp again (a state handler), which may queue more: those join
  // the end of the queue and leave in this same pass. Bounded by what usrsctp can queue.
  flushing_ = true;
  const HeldSends together(lower_);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < outgoing_sizes_.size(); ++i) {
    const std::size_t size = outgoing_sizes_[i];
    (void)lower_.send(Bytes(outgoing_bytes_.data() + offset, size));
    offset += size;
  }
  // Cleared, not freed: the next burst reuses the room.
  outgoing_bytes_.clear();
  outgoing_sizes_.clear();
  flushing_ = false;
}

void SctpTransport::handle_socket_events() {
  if (sock_ == nullptr) return;
  read_socket();
  send_queued();
  flush_outgoing();
}

void SctpTransport::read_socket() {
  int reads = 0;
  while (!paused_ && !finished()) {
    if (++reads > sctp_reads_per_turn) {
      // More is waiting: come back after the loop's other work.
      loop_.post([address = address_] {
        if (SctpTransport* transport = usrsctp_library::find(address)) transport->handle_socket_events();
      });
      return;
    }
    sctp_rcvinfo info{};
    socklen_t info_length = sizeof info;
    socklen_t from_length = 0;
    unsigned int info_type = 0;
    int flags = 0;
    const auto received = usrsctp_recvv(sock_, read_buffer_.data(), read_buffer_.size(), nullptr, &from_length,
                                        &info, &info_length, &info_type, &flags);
    // Reading opens the window: the update may go out now.
    flush_outgoing();
    if (received <= 0) return;
    const auto* data = read_buffer_.data();
    if (flags & MSG_NOTIFICATION) {
      partial_notification_.insert(partial_notification_.end(), data, data + received);
      if (flags & MSG_EOR) {
        const auto notification = std::move(partial_notification_);
        partial_notification_.clear();
        handle_notification(notification);
      }
      continue;
    }
    // Without interleaving (I-DATA), usrsctp hands one message at a time, in pieces when large.
    if (partial_message_.empty() && (flags & MSG_EOR)) {
      // Whole in one read: handed over from the read buffer, without a copy.
      if (static_cast<std::size_t>(received) > options_.max_message_size + sctp_receive_margin) {
        abort_association();
        return;
      }
      if (message_handler_) {
        message_handler_(info.rcv_sid, ntohl(info.rcv_ppid), Bytes(data, static_cast<std::size_t>(received)));
      }
      continue;
    }
    partial_message_.insert(partial_message_.end(), data, data + received);
    if (partial_message_.size() > options_.max_message_size + sctp_receive_margin) {
      abort_association();
      return;
    }
    if (flags & MSG_EOR) {
      const auto message = std::move(partial_message_);
      partial_message_.clear();
      if (message_handler_) message_handler_(info.rcv_sid, ntohl(info.rcv_ppid), message);
    }
  }
}

void SctpTransport::handle_notification(const std::vector<std::uint8_t>& notification) {
  if (notification.size() < sizeof(sctp_notification::sn_header)) return;
  const auto* header = reinterpret_cast<const sctp_notification*>(notification.data());
  switch (header->sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE: {
      if (notification.size() < sizeof(sctp_assoc_change)) return;
      const auto* change = reinterpret_cast<const sctp_assoc_change*>(notification.data());
      if (change->sac_state == SCTP_COMM_UP) {
        change_state(TransportState::connected);
        send_queued();
      } else if (change->sac_state == SCTP_COMM_LOST || change->sac_state == SCTP_CANT_STR_ASSOC) {
        fail();
      } else if (change->sac_state == SCTP_SHUTDOWN_COMP) {
        change_state(TransportState::closed);
      }
      return;
    }
    case SCTP_SHUTDOWN_EVENT:
      change_state(TransportState::closed);
      return;
    case SCTP_STREAM_RESET_EVENT:
      handle_stream_reset(notification.data(), notification.size());
      return;
    case SCTP_SENDER_DRY_EVENT:
      send_queued();
      return;
    default:
      return;
  }
}

void SctpTransport::handle_stream_reset(const std::uint8_t* data, std::size_t length) {
  if (length < sizeof(sctp_stream_reset_event)) return;
  const auto* event = reinterpret_cast<const sctp_stream_reset_event*>(data);
  const std::size_t listed = std::min<std::size_t>(event->strreset_length, length);
  const std::size_t count = (listed - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t);
  const bool refused = event->strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED);
  if ((event->strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) && !refused) {
    std::vector<std::uint16_t> streams(count);
    std::memcpy(streams.data(), data + sizeof(sctp_stream_reset_event), count * sizeof(std::uint16_t));
    for (std::uint16_t stream : streams) {
      // Our side was reset first: this is the peer's answer. Otherwise answer it (a channel is
      // closed by resetting both directions).
      if (reset_outgoing_.erase(stream) == 0) resets_wanted_.insert(stream);
      if (stream_reset_handler_ && !finished()) stream_reset_handler_(stream);
    }
  }
  try_resets();
}

void SctpTransport::abort_association() {
  // Closing with a zero linger sends the ABORT.
  const linger abort_on_close{1, 0};
  sctp_set(sock_, SOL_SOCKET, SO_LINGER, abort_on_close);
  usrsctp_close(sock_);
  sock_ = nullptr;
  flush_outgoing();
  fail();
}

void SctpTransport::fail() {
  queue_.clear();
  buffered_.clear();
  change_state(TransportState::failed);
}

}  // namespace tervol::rtc_stack
