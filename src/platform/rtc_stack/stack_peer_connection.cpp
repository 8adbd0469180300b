#include "platform/rtc_stack/stack_peer_connection.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "platform/rtc_stack/certificate.hpp"
#include "platform/rtc_stack/dcep.hpp"
#include "platform/rtc_stack/dtls_transport.hpp"
#include "platform/rtc_stack/ice_transport.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"
#include "platform/rtc_stack/sdp.hpp"
#include "platform/rtc_stack/stack_data_channel.hpp"
#include "platform/rtc_stack/ice_servers.hpp"

namespace tervol::rtc_stack {
namespace {

// What our descriptions announce: we take any message a browser may send (its default is
// 256 KiB), while we send at most rtc::max_message_size.
constexpr std::uint64_t announced_max_message_size = 262144;

// A peer that vanishes, killed or cut off, must be seen within 10 s whether or not the session
// carries traffic. SCTP heartbeats keep an idle path talking (each side hears the other's
// heartbeats and the answers to its own, one every few seconds), so a silence this long means
// the peer is gone; libnice's consent checks alone take 7 to 10 s.
constexpr std::chrono::milliseconds heartbeat_interval{2000};
constexpr std::chrono::milliseconds peer_silence_limit{6000};

constexpr std::string_view candidate_prefix = "candidate:";

std::uint64_t new_session_id() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32 | device()) & 0x3fffffffffffffffULL;
}

// The PPID of a message, and the one-byte stand-in for an empty one (RFC 8831 section 6.6).
std::uint32_t message_ppid(bool binary, bool empty) {
  if (binary) return static_cast<std::uint32_t>(empty ? Ppid::binary_empty : Ppid::binary);
  return static_cast<std::uint32_t>(empty ? Ppid::string_empty : Ppid::string);
}

class PeerCore final : public ChannelOwner, public std::enable_shared_from_this<PeerCore> {
 public:
  using DescriptionDone = rtc::PeerConnection::DescriptionDone;
  using StatusDone = rtc::PeerConnection::StatusDone;

  PeerCore(NetworkLoop& loop, IceConfig ice, std::shared_ptr<const Certificate> certificate)
      : loop_(loop), ice_config_(std::move(ice)), certificate_(std::move(certificate)),
        session_id_(new_session_id()) {}

  // ---- any thread

  core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label, bool ordered) {
    {
      std::lock_guard lock(mu_);
      if (closing_) return core::Error("la conexión WebRTC está cerrada");
    }
    auto channel = std::make_shared<StackDataChannel>(loop_, weak_from_this(), label, ordered);
    loop_.post([self = shared_from_this(), channel] { self->add_local_channel(channel); });
    return rtc::DataChannelPtr(channel);
  }

  void create_description(rtc::SdpType type, DescriptionDone done) {
    loop_.post([self = shared_from_this(), type, done = std::move(done)]() mutable {
      self->do_create(type, std::move(done));
    });
  }

  void set_description(bool local, rtc::SessionDescription description, StatusDone done) {
    loop_.post([self = shared_from_this(), local, description = std::move(description),
                done = std::move(done)]() mutable {
      if (local) {
        self->do_set_local(std::move(description), std::move(done));
      } else {
        self->do_set_remote(std::move(description), std::move(done));
      }
    });
  }

  std::optional<rtc::SessionDescription> local_description() const {
    std::lock_guard lock(mu_);
    return local_;
  }

  bool gathering_complete() const {
    std::lock_guard lock(mu_);
    return gathering_done_;
  }

  void on_gathering_complete(std::function<void()> handler) {
    {
      std::lock_guard lock(mu_);
      if (!gathering_done_ && !torn_down_) {
        gathering_waiters_.push_back(std::move(handler));
        return;
      }
    }
    if (handler) handler();
  }

  rtc::PeerState state() const {
    std::lock_guard lock(mu_);
    return state_;
  }

  void on_state_change(rtc::PeerConnection::StateHandler handler) {
    std::lock_guard lock(mu_);
    if (!torn_down_) state_handler_ = std::move(handler);
  }

  void on_data_channel(rtc::PeerConnection::ChannelHandler handler) {
    std::vector<rtc::DataChannelPtr> kept;
    {
      std::lock_guard lock(mu_);
      if (torn_down_) return;
      channel_handler_ = handler;
      kept.swap(unclaimed_);
    }
    for (auto& channel : kept) {
      if (handler) handler(channel);
    }
  }

  std::optional<rtc::CandidatePair> selected_candidate_pair() {
    if (state() == rtc::PeerState::closed) return std::nullopt;
    std::optional<IcePairTypes> types;
    auto query = [&] {
      if (ice_) types = ice_->selected_candidate_types();
    };
    if (loop_.on_loop_thread()) {
      query();
    } else {
      loop_.run_and_wait(query);
    }
    if (!types) return std::nullopt;
    return rtc::CandidatePair{types->local, types->remote};
  }

  void close(std::function<void()> done) {
    {
      std::unique_lock lock(mu_);
      if (!torn_down_) {
        if (done) close_waiters_.push_back(std::move(done));
        if (closing_) return;
        closing_ = true;
        lock.unlock();
        loop_.post([self = shared_from_this()] { self->teardown(); });
        return;
      }
    }
    if (done) done();
  }

  // ---- ChannelOwner, on the loop

  void channel_send(const std::shared_ptr<StackDataChannel>& channel, bool binary,
                    std::vector<std::uint8_t> message) override {
    const std::size_t size = message.size();
    const auto stream = channel->stream();
    channel->taken(size);
    if (!sctp_ || !stream || channel->ready_state() != rtc::ReadyState::open) return;
    if (message.empty()) message.push_back(0);
    const std::uint32_t ppid = message_ppid(binary, size == 0);
    if (!sctp_->send(*stream, ppid, message, !channel->ordered())) return;
    channel->settle(sctp_->buffered_amount(*stream));
  }

  void channel_close(const std::shared_ptr<StackDataChannel>& channel) override {
    const auto state = channel->ready_state();
    if (state == rtc::ReadyState::closing || state == rtc::ReadyState::closed) return;
    const auto stream = channel->stream();
    if (stream && sctp_ && sctp_->state() == TransportState::connected) {
      // Closed once the peer answers the reset of our side with its own (on_stream_reset).
      channel->mark_closing();
      // The peer's answering reset must be read: a closing channel holds nothing back.
      channel_pause(channel);
      sctp_->reset_stream(*stream);
      return;
    }
    forget(channel);
    channel->mark_closed();
    channel_pause(channel);
  }

  void channel_threshold(const std::shared_ptr<StackDataChannel>& channel) override {
    const auto stream = channel->stream();
    if (!sctp_ || !stream) return;
    sctp_->set_buffered_amount_low(*stream, channel->threshold());
    channel->settle(sctp_->buffered_amount(*stream));
  }

  // Counts the channel as paused while its consumer wants it and it is neither closing nor
  // closed; the association reads nothing while any channel is counted.
  void channel_pause(const std::shared_ptr<StackDataChannel>& channel) override {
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

 private:
  // Only on a live association: reading must go on until its COMM_UP has been read.
  void apply_receive_pause() {
    if (!sctp_ || sctp_->state() != TransportState::connected) return;
    if (paused_channels_ > 0) {
      sctp_->pause_receiving();
    } else {
      sctp_->resume_receiving();
    }
  }

  // ---- negotiation, on the loop

  bool closing() const {
    std::lock_guard lock(mu_);
    return closing_;
  }

  // The ICE agent for our role, gathering; an error when the role contradicts an earlier step.
  core::Status ensure_ice(bool controlling) {
    if (ice_) {
      if (controlling != ice_config_.controlling) return core::Error("la negociación no sigue el orden oferta-respuesta");
      return {};
    }
    ice_config_.controlling = controlling;
    auto created = IceTransport::create(loop_, ice_config_);
    if (!created) return created.error();
    ice_ = std::move(created.value());
    ice_->gather([this](core::Result<IceLocalDescription> gathered) {
      if (gathered) {
        gathered_ = std::move(gathered.value());
      } else {
        gather_error_ = gathered.error();
      }
      auto waiting = std::move(after_gathering_);
      after_gathering_.clear();
      for (auto& step : waiting) step();
    });
    return {};
  }

  // Runs `step` once gathering has ended (or at once when it has), unless the connection closes.
  void when_gathered(std::function<void()> step) {
    if (gathered_ || gather_error_) {
      step();
    } else {
      after_gathering_.push_back(std::move(step));
    }
  }

  void do_create(rtc::SdpType type, DescriptionDone done) {
    if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
    if (type == rtc::SdpType::offer) {
      if (auto started = ensure_ice(true); !started) return done(started.error());
    } else if (!remote_ || remote_type_ != rtc::SdpType::offer) {
      return done(core::Error("no hay oferta que responder"));
    }
    when_gathered([this, type, done = std::move(done)] {
      if (gather_error_) return done(*gather_error_);
      done(rtc::SessionDescription{type, write_sdp(local_sdp(type), session_id_)});
    });
  }

  SessionSdp local_sdp(rtc::SdpType type) const {
    SessionSdp sdp;
    sdp.ice_ufrag = gathered_->ufrag;
    sdp.ice_pwd = gathered_->pwd;
    // The ICE layer's lines start "candidate:", the attribute's name, which write_sdp adds.
    for (std::string_view line : gathered_->candidates) {
      if (line.starts_with(candidate_prefix)) line.remove_prefix(candidate_prefix.size());
      sdp.candidates.emplace_back(line);
    }
    sdp.end_of_candidates = true;
    sdp.fingerprint = {"sha-256", fingerprint_text(certificate_->fingerprint())};
    sdp.max_message_size = announced_max_message_size;
    if (type == rtc::SdpType::offer) {
      sdp.setup = SdpSetup::actpass;
    } else {
      // RFC 8842: answer actpass with active, so the answerer is the DTLS client.
      sdp.setup = remote_->setup == SdpSetup::active ? SdpSetup::passive : SdpSetup::active;
      sdp.mid = remote_->mid;
    }
    return sdp;
  }

  void do_set_local(rtc::SessionDescription description, StatusDone done) {
    if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
    const bool offer = description.type == rtc::SdpType::offer;
    // One negotiation per connection: a second local description would restart nothing.
    if (local_set_ || (offer ? (!ice_ || !ice_config_.controlling) : (!remote_ || remote_type_ != rtc::SdpType::offer))) {
      return done(core::Error("la negociación no sigue el orden oferta-respuesta"));
    }
    {
      std::lock_guard lock(mu_);
      local_ = std::move(description);
    }
    local_set_ = true;
    set_state(rtc::PeerState::connecting);
    when_gathered([this] { gathering_finished(); });
    start_transports();
    done({});
  }

  void do_set_remote(rtc::SessionDescription description, StatusDone done) {
    if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
    auto parsed = read_sdp(description.sdp);
    if (!parsed) return done(core::Error("no se pudo aplicar la descripción remota", parsed.error()));
    const bool offer = description.type == rtc::SdpType::offer;
    if (remote_ || (offer ? (ice_ && ice_config_.controlling) : !(local_set_ && ice_config_.controlling))) {
      return done(core::Error("la negociación no sigue el orden oferta-respuesta"));
    }
    if (auto started = ensure_ice(!offer); !started) return done(started.error());
    remote_ = std::move(parsed.value());
    remote_type_ = description.type;
    set_state(rtc::PeerState::connecting);
    when_gathered([this, done = std::move(done)] {
      if (gather_error_) return done(*gather_error_);
      std::vector<std::string> lines;
      for (const auto& candidate : remote_->candidates) lines.push_back(std::string(candidate_prefix) + candidate);
      auto used = ice_->set_remote(remote_->ice_ufrag, remote_->ice_pwd, lines);
      if (!used) {
        fail_connection();
        return done(used.error());
      }
      remote_applied_ = true;
      start_transports();
      done({});
    });
  }

  void gathering_finished() {
    if (gather_error_) fail_connection();
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(mu_);
      if (gathering_done_ || closing_) return;
      gathering_done_ = true;
      waiters.swap(gathering_waiters_);
    }
    for (auto& waiter : waiters) {
      if (waiter) waiter();
    }
  }

  // DTLS over ICE once both descriptions are in; SCTP follows when DTLS connects.
  void start_transports() {
    if (dtls_ || !local_set_ || !remote_applied_ || closing()) return;
    const bool answerer = remote_type_ == rtc::SdpType::offer;
    DtlsRole role;
    if (answerer) {
      role = remote_->setup == SdpSetup::active ? DtlsRole::server : DtlsRole::client;
    } else {
      role = remote_->setup == SdpSetup::passive ? DtlsRole::client : DtlsRole::server;
    }
    auto expected = parse_fingerprint(remote_->fingerprint.algorithm + " " + remote_->fingerprint.value);
    if (!expected) return fail_connection();
    dtls_ = std::make_unique<DtlsTransport>(loop_, *ice_, role, certificate_, expected.value());
    dtls_->on_state([this](TransportState state) {
      switch (state) {
        case TransportState::connecting: return;
        case TransportState::connected: return start_sctp();
        case TransportState::failed: return fail_connection();
        case TransportState::closed: return connection_lost(rtc::PeerState::disconnected);
      }
    });
    // ICE may have failed already: DTLS then fails inside its constructor, before the handler.
    if (dtls_->state() == TransportState::failed) fail_connection();
  }

  // Made inside the DTLS handler, so that the peer's first SCTP packet, which may follow the
  // last handshake record at once, finds it.
  void start_sctp() {
    SctpTransport::Options options;
    options.remote_port = remote_->sctp_port;
    options.max_message_size = announced_max_message_size;
    options.heartbeat_interval = heartbeat_interval;
    sctp_ = std::make_unique<SctpTransport>(loop_, *dtls_, options);
    sctp_->on_state([this](TransportState state) {
      switch (state) {
        case TransportState::connecting: return;
        case TransportState::connected: return sctp_up();
        case TransportState::failed: return fail_connection();
        case TransportState::closed: return connection_lost(rtc::PeerState::disconnected);
      }
    });
    sctp_->on_message([this](std::uint16_t stream, std::uint32_t ppid, Bytes message) {
      on_sctp_message(stream, ppid, message);
    });
    sctp_->on_stream_reset([this](std::uint16_t stream) { on_stream_reset(stream); });
    sctp_->on_buffered_amount_low([this](std::uint16_t stream) {
      if (auto found = streams_.find(stream); found != streams_.end()) {
        found->second->settle(sctp_->buffered_amount(stream));
      }
    });
    if (sctp_->state() == TransportState::failed) fail_connection();
  }

  // ---- channels, on the loop

  bool dtls_client() const { return dtls_ && dtls_->role() == DtlsRole::client; }

  void sctp_up() {
    apply_receive_pause();
    set_state(rtc::PeerState::connected);
    auto waiting = std::move(unopened_);
    unopened_.clear();
    for (auto& channel : waiting) open_channel(channel);
  }

  void add_local_channel(const std::shared_ptr<StackDataChannel>& channel) {
    if (closing()) return channel->mark_closed();
    if (sctp_ && sctp_->state() == TransportState::connected) return open_channel(channel);
    unopened_.push_back(channel);
  }

  std::optional<std::uint16_t> free_stream() const {
    for (std::uint32_t id = first_stream_id(dtls_client()); id <= max_stream_id; id += 2) {
      if (!streams_.contains(static_cast<std::uint16_t>(id))) return static_cast<std::uint16_t>(id);
    }
    return std::nullopt;
  }

  void open_channel(const std::shared_ptr<StackDataChannel>& channel) {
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

  void forget(const std::shared_ptr<StackDataChannel>& channel) {
    if (const auto stream = channel->stream()) streams_.erase(*stream);
    std::erase(unopened_, channel);
  }

  void on_sctp_message(std::uint16_t stream, std::uint32_t ppid, Bytes message) {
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

  void on_dcep(std::uint16_t stream, Bytes message) {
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
    auto channel = std::make_shared<StackDataChannel>(loop_, weak_from_this(), open.label, is_ordered(open.channel_type));
    channel->set_stream(stream);
    streams_[stream] = channel;
    sctp_->send(stream, static_cast<std::uint32_t>(Ppid::dcep), encode_dcep_ack(), false);
    channel->mark_open();
    announce(channel);
  }

  void announce(const std::shared_ptr<StackDataChannel>& channel) {
    rtc::PeerConnection::ChannelHandler handler;
    {
      std::lock_guard lock(mu_);
      if (!channel_handler_) {
        unclaimed_.push_back(channel);
        return;
      }
      handler = channel_handler_;
    }
    handler(channel);
  }

  // Both directions of the stream are reset: ours first (our close, this is the answer) or the
  // peer's (its close; the SCTP layer answers it).
  void on_stream_reset(std::uint16_t stream) {
    const auto found = streams_.find(stream);
    if (found == streams_.end()) return;
    auto channel = found->second;
    streams_.erase(found);
    const bool ours = channel->closing_locally();
    channel->mark_closed();
    channel_pause(channel);
    if (!ours) set_state(rtc::PeerState::disconnected);
  }

  // ---- states and teardown, on the loop

  void set_state(rtc::PeerState next) {
    rtc::PeerConnection::StateHandler handler;
    {
      std::lock_guard lock(mu_);
      if (state_ == next || state_ == rtc::PeerState::closed) return;
      if (next != rtc::PeerState::closed) {
        if (closing_) return;
        // Disconnected and failed end the connection: only closed follows them.
        if (state_ == rtc::PeerState::disconnected || state_ == rtc::PeerState::failed) return;
      }
      state_ = next;
      handler = state_handler_;
    }
    if (handler) handler(next);
  }

  void fail_connection() { connection_lost(rtc::PeerState::failed); }

  // The peer or a layer ended the connection: every channel closes with it.
  void connection_lost(rtc::PeerState state) {
    if (closing()) return;
    set_state(state);
    close_channels();
  }

  void close_channels() {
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

  void teardown() {
    // Steps waiting for gathering still owe their completion call.
    if (!gathered_ && !gather_error_) gather_error_ = core::Error("la conexión WebRTC está cerrada");
    auto waiting = std::move(after_gathering_);
    after_gathering_.clear();
    for (auto& step : waiting) step();
    // SHUTDOWN and close_notify leave at once, each through the layers below it.
    if (sctp_) sctp_->close();
    if (dtls_) dtls_->close();
    if (ice_) ice_->close();
    sctp_.reset();
    dtls_.reset();
    ice_.reset();
    close_channels();

    std::vector<std::function<void()>> gathering_waiters;
    rtc::PeerConnection::StateHandler handler;
    std::vector<std::function<void()>> close_waiters;
    {
      std::lock_guard lock(mu_);
      torn_down_ = true;
      if (!gathering_done_) local_.reset();
      gathering_waiters.swap(gathering_waiters_);
      if (state_ != rtc::PeerState::closed) {
        state_ = rtc::PeerState::closed;
        handler = std::move(state_handler_);
      }
      state_handler_ = nullptr;
      channel_handler_ = nullptr;
      unclaimed_.clear();
      close_waiters.swap(close_waiters_);
    }
    for (auto& waiter : gathering_waiters) {
      if (waiter) waiter();
    }
    if (handler) handler(rtc::PeerState::closed);
    for (auto& done : close_waiters) done();
  }

  NetworkLoop& loop_;

  // Shared with other threads, under mu_.
  mutable std::mutex mu_;
  rtc::PeerState state_ = rtc::PeerState::fresh;
  bool closing_ = false;
  bool torn_down_ = false;
  bool gathering_done_ = false;
  std::optional<rtc::SessionDescription> local_;
  std::vector<std::function<void()>> gathering_waiters_;
  std::vector<std::function<void()>> close_waiters_;
  rtc::PeerConnection::StateHandler state_handler_;
  rtc::PeerConnection::ChannelHandler channel_handler_;
  std::vector<rtc::DataChannelPtr> unclaimed_;  // announced before a handler was set

  // The loop's thread only.
  IceConfig ice_config_;
  std::shared_ptr<const Certificate> certificate_;
  const std::uint64_t session_id_;
  std::unique_ptr<IceTransport> ice_;
  std::unique_ptr<DtlsTransport> dtls_;
  std::unique_ptr<SctpTransport> sctp_;
  std::optional<IceLocalDescription> gathered_;
  std::optional<core::Error> gather_error_;
  std::vector<std::function<void()>> after_gathering_;
  std::optional<SessionSdp> remote_;
  rtc::SdpType remote_type_ = rtc::SdpType::offer;
  bool local_set_ = false;
  bool remote_applied_ = false;
  std::map<std::uint16_t, std::shared_ptr<StackDataChannel>> streams_;
  std::vector<std::shared_ptr<StackDataChannel>> unopened_;  // created before SCTP was up
  std::size_t paused_channels_ = 0;  // channels whose consumer paused them
};

// The handle the factory returns: dropping the last one closes the connection.
class StackPeerConnection final : public rtc::PeerConnection {
 public:
  explicit StackPeerConnection(std::shared_ptr<PeerCore> core) : core_(std::move(core)) {}
  ~StackPeerConnection() override { core_->close({}); }

  core::Result<rtc::DataChannelPtr> create_data_channel(const std::string& label, bool ordered) override {
    return core_->create_data_channel(label, ordered);
  }
  void create_offer(DescriptionDone done) override { core_->create_description(rtc::SdpType::offer, std::move(done)); }
  void create_answer(DescriptionDone done) override {
    core_->create_description(rtc::SdpType::answer, std::move(done));
  }
  void set_local_description(rtc::SessionDescription description, StatusDone done) override {
    core_->set_description(true, std::move(description), std::move(done));
  }
  void set_remote_description(rtc::SessionDescription description, StatusDone done) override {
    core_->set_description(false, std::move(description), std::move(done));
  }
  std::optional<rtc::SessionDescription> local_description() const override { return core_->local_description(); }
  bool gathering_complete() const override { return core_->gathering_complete(); }
  void on_gathering_complete(std::function<void()> handler) override {
    core_->on_gathering_complete(std::move(handler));
  }
  rtc::PeerState state() const override { return core_->state(); }
  void on_state_change(StateHandler handler) override { core_->on_state_change(std::move(handler)); }
  void on_data_channel(ChannelHandler handler) override { core_->on_data_channel(std::move(handler)); }
  std::optional<rtc::CandidatePair> selected_candidate_pair() const override {
    return core_->selected_candidate_pair();
  }
  void close(std::function<void()> done) override { core_->close(std::move(done)); }

 private:
  std::shared_ptr<PeerCore> core_;
};

}  // namespace

NetworkLoop& shared_network_loop() {
  // Never destroyed: connections closing while the process exits may still post to it.
  static NetworkLoop* loop = new NetworkLoop();
  return *loop;
}

core::Result<rtc::PeerConnectionPtr> create_stack_peer_connection(const rtc::PeerConfig& config,
                                                                  const StackPeerOptions& options) {
  auto ice = ice_config_for(config);
  if (!ice) return ice.error();
  ice->local_addresses = options.local_addresses.empty() ? loopback_if_alone() : options.local_addresses;
  ice->silence_limit = peer_silence_limit;
  auto certificate = Certificate::local();
  if (!certificate) return certificate.error();
  auto core = std::make_shared<PeerCore>(shared_network_loop(), std::move(ice.value()), std::move(certificate.value()));
  return rtc::PeerConnectionPtr(std::make_shared<StackPeerConnection>(std::move(core)));
}

rtc::PeerFactory stack_peer_factory(StackPeerOptions options) {
  return [options = std::move(options)](const rtc::PeerConfig& config) {
    return create_stack_peer_connection(config, options);
  };
}

}  // namespace tervol::rtc_stack
