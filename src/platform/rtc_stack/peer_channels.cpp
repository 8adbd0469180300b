#include "platform/rtc_stack/peer_channels.hpp"

#include <utility>
#include <variant>

#include "platform/rtc_stack/dcep.hpp"
#include "platform/rtc_stack/dtls_transport.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"

namespace tervol::rtc_stack {
namespace {
namespace channels_internal {

// The PPID of a message, and the one-byte stand-in for an empty one (RFC 8831 section 6.6).
std::uint32_t message_ppid(bool binary, bool empty) {
  if (binary) return static_cast<std::uint32_t>(empty ? Ppid::binary_empty : Ppid::binary);
  return static_cast<std::uint32_t>(empty ? Ppid::string_empty : Ppid::string);
}

}  // namespace channels_internal
}  // namespace

PeerChannels::PeerChannels(const std::unique_ptr<DtlsTransport>& dtls, const std::unique_ptr<SctpTransport>& sctp,
                           Hooks hooks)
    : dtls_(dtls), sctp_(sctp), hooks_(std::move(hooks)) {}

void PeerChannels::send(const std::shared_ptr<StackDataChannel>& channel, bool binary,
                        std::vector<std::uint8_t> message) {
  const std::size_t size = message.size();
  const auto stream = channel->stream();
  channel->taken(size);
  if (!sctp_ || !stream || channel->ready_state() != rtc::ReadyState::open) return;
  if (message.empty()) message.push_back(0);
  const std::uint32_t ppid = channels_internal::message_ppid(binary, size == 0);
  if (!sctp_->send(*stream, ppid, message, !channel->ordered())) return;
  channel->settle(sctp_->buffered_amount(*stream));
}

void PeerChannels::close(const std::shared_ptr<StackDataChannel>& channel) {
  const auto state = channel->ready_state();
  if (state == rtc::ReadyState::closing || state == rtc::ReadyState::closed) return;
  const auto stream = channel->stream();
  if (stream && sctp_ && sctp_->state() == TransportState::connected) {
    // Closed once the peer answers the reset of our side with its own (on_stream_reset).
    channel->mark_closing();
    // The peer's answering reset must be read: a closing channel holds nothing back.
    update_pause(channel);
    sctp_->reset_stream(*stream);
    return;
  }
  forget(channel);
  channel->mark_closed();
  update_pause(channel);
}

void PeerChannels::set_threshold(const std::shared_ptr<StackDataChannel>& channel) {
  const auto stream = channel->stream();
  if (!sctp_ || !stream) return;
  sctp_->set_buffered_amount_low(*stream, channel->threshold());
  channel->settle(sctp_->buffered_amount(*stream));
}

void PeerChannels::update_pause(const std::shared_ptr<StackDataChannel>& channel) {
  const auto state = channel->ready_state();
  const bool live = state == rtc::ReadyState::connecting || state == rtc::ReadyState::open;
  const bool paused = channel->receive_paused() && live;
  if (paused != channel->pause_counted()) {
    channel->set_pause_counted(paused);
    paused_channels_ = paused ? paused_channels_ + 1 : paused_channels_ - 1;
  }
  if (!paused) channel->release_held();
  apply_receive_pause();
}

void PeerChannels::apply_receive_pause() {
  if (!sctp_ || sctp_->state() != TransportState::connected) return;
  if (paused_channels_ > 0) {
    sctp_->pause_receiving();
  } else {
    sctp_->resume_receiving();
  }
}

void PeerChannels::add(const std::shared_ptr<StackDataChannel>& channel) {
  if (sctp_ && sctp_->state() == TransportState::connected) return open(channel);
  unopened_.push_back(channel);
}

void PeerChannels::open_waiting() {
  auto waiting = std::move(unopened_);
  unopened_.clear();
  for (auto& channel : waiting) open(channel);
}

bool PeerChannels::dtls_client() const { return dtls_ && dtls_->role() == DtlsRole::client; }

std::optional<std::uint16_t> PeerChannels::free_stream() const {
  for (std::uint32_t id = first_stream_id(dtls_client()); id <= max_stream_id; id += 2) {
    if (!streams_.contains(static_cast<std::uint16_t>(id))) return static_cast<std::uint16_t>(id);
  }
  return std::nullopt;
}

void PeerChannels::open(const std::shared_ptr<StackDataChannel>& channel) {
  if (channel->ready_state() != rtc::ReadyState::connecting) return;
  const auto stream = free_stream();
  DcepOpen open;
  open.channel_type = channel->ordered() ? DcepChannelType::reliable : DcepChannelType::reliable_unordered;
  open.label = channel->label();
  auto bytes = encode_dcep_open(open);
  if (!stream || !bytes) return channel->mark_closed();
  channel->set_stream(*stream);
  streams_[*stream] = channel;
  sctp_->set_buffered_amount_low(*stream, channel->threshold());
  if (!sctp_->send(*stream, static_cast<std::uint32_t>(Ppid::dcep), bytes.value(), false)) {
    forget(channel);
    channel->mark_closed();
  }
}

void PeerChannels::forget(const std::shared_ptr<StackDataChannel>& channel) {
  if (const auto stream = channel->stream()) streams_.erase(*stream);
  std::erase(unopened_, channel);
}

void PeerChannels::on_message(std::uint16_t stream, std::uint32_t ppid, Bytes message) {
  if (ppid == static_cast<std::uint32_t>(Ppid::dcep)) return on_dcep(stream, message);
  const auto found = streams_.find(stream);
  if (found == streams_.end()) return;
  const auto& channel = found->second;
  rtc::ChannelMessage delivered;
  switch (static_cast<Ppid>(ppid)) {
    case Ppid::string: delivered.data.assign(message.begin(), message.end()); break;
    case Ppid::binary:
      delivered.binary = true;
      delivered.data.assign(message.begin(), message.end());
      break;
    case Ppid::string_empty: break;
    case Ppid::binary_empty: delivered.binary = true; break;
    default: return;
  }
  // RFC 8832 section 6: data from the peer on a channel we opened stands for its ACK.
  channel->mark_open();
  channel->deliver(std::move(delivered));
}

void PeerChannels::on_dcep(std::uint16_t stream, Bytes message) {
  auto decoded = decode_dcep(message);
  if (!decoded) return;
  if (std::holds_alternative<DcepAck>(decoded.value())) {
    if (auto found = streams_.find(stream); found != streams_.end()) found->second->mark_open();
    return;
  }
  const auto& open = std::get<DcepOpen>(decoded.value());
  // An OPEN on a stream of our parity, or one in use, breaks RFC 8832's rules: left unanswered.
  if (stream_id_is_ours(stream, dtls_client()) || streams_.contains(stream) || !is_reliable(open.channel_type)) {
    return;
  }
  auto channel = hooks_.make_channel(open.label, is_ordered(open.channel_type));
  channel->set_stream(stream);
  streams_[stream] = channel;
  sctp_->send(stream, static_cast<std::uint32_t>(Ppid::dcep), encode_dcep_ack(), false);
  channel->mark_open();
  hooks_.announce(channel);
}

// Both directions of the stream are reset: ours first (our close, this is the answer) or the
// peer's (its close; the SCTP layer answers it).
bool PeerChannels::on_stream_reset(std::uint16_t stream) {
  const auto found = streams_.find(stream);
  if (found == streams_.end()) return false;
  auto channel = found->second;
  streams_.erase(found);
  const bool ours = channel->closing_locally();
  channel->mark_closed();
  update_pause(channel);
  return !ours;
}

void PeerChannels::on_buffered_amount_low(std::uint16_t stream) {
  if (auto found = streams_.find(stream); found != streams_.end()) {
    found->second->settle(sctp_->buffered_amount(stream));
  }
}

void PeerChannels::close_all() {
  auto streams = std::move(streams_);
  auto waiting = std::move(unopened_);
  streams_.clear();
  unopened_.clear();
  paused_channels_ = 0;
  for (auto& [stream, channel] : streams) {
    channel->set_pause_counted(false);
    channel->mark_closed();
  }
  for (auto& channel : waiting) {
    channel->set_pause_counted(false);
    channel->mark_closed();
  }
}

}  // namespace tervol::rtc_stack
