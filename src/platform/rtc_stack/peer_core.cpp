#include "platform/rtc_stack/peer_core.hpp"

#include <random>
#include <utility>

namespace tervol::rtc_stack {
namespace {
namespace peer_core_internal {

std::uint64_t new_session_id() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32 | device()) & 0x3fffffffffffffffULL;
}

}  // namespace peer_core_internal
}  // namespace

PeerCore::PeerCore(NetworkLoop& loop, IceConfig ice, std::shared_ptr<const Certificate> certificate)
    : loop_(loop), ice_config_(std::move(ice)), certificate_(std::move(certificate)),
      session_id_(peer_core_internal::new_session_id()),
      channels_(dtls_, sctp_,
                {[this](const std::string& label, bool ordered) { return make_channel(label, ordered); },
                 [this](const std::shared_ptr<StackDataChannel>& channel) { announce(channel); }}) {}

// ---- any thread

core::Result<rtc::DataChannelPtr> PeerCore::create_data_channel(const std::string& label, bool ordered) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return core::Error("la conexión WebRTC está cerrada");
  }
  auto channel = make_channel(label, ordered);
  loop_.post([self = shared_from_this(), channel] { self->add_local_channel(channel); });
  return rtc::DataChannelPtr(channel);
}

std::shared_ptr<StackDataChannel> PeerCore::make_channel(const std::string& label, bool ordered) {
  return std::make_shared<StackDataChannel>(loop_, weak_from_this(), label, ordered);
}

void PeerCore::create_description(rtc::SdpType type, DescriptionDone done) {
  loop_.post([self = shared_from_this(), type, done = std::move(done)]() mutable {
    self->do_create(type, std::move(done));
  });
}

void PeerCore::set_description(bool local, rtc::SessionDescription description, StatusDone done) {
  loop_.post([self = shared_from_this(), local, description = std::move(description),
              done = std::move(done)]() mutable {
    if (local) {
      self->do_set_local(std::move(description), std::move(done));
    } else {
      self->do_set_remote(std::move(description), std::move(done));
    }
  });
}

std::optional<rtc::SessionDescription> PeerCore::local_description() const {
  std::lock_guard lock(mu_);
  return local_;
}

bool PeerCore::gathering_complete() const {
  std::lock_guard lock(mu_);
  return gathering_done_;
}

void PeerCore::on_gathering_complete(std::function<void()> handler) {
  {
    std::lock_guard lock(mu_);
    if (!gathering_done_ && !torn_down_) {
      gathering_waiters_.push_back(std::move(handler));
      return;
    }
  }
  if (handler) handler();
}

rtc::PeerState PeerCore::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void PeerCore::on_state_change(rtc::PeerConnection::StateHandler handler) {
  std::lock_guard lock(mu_);
  if (!torn_down_) state_handler_ = std::move(handler);
}

void PeerCore::on_data_channel(rtc::PeerConnection::ChannelHandler handler) {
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

std::optional<rtc::CandidatePair> PeerCore::selected_candidate_pair() {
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

void PeerCore::close(std::function<void()> done) {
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

void PeerCore::channel_send(const std::shared_ptr<StackDataChannel>& channel, bool binary,
                            std::vector<std::uint8_t> message) {
  channels_.send(channel, binary, std::move(message));
}

void PeerCore::channel_close(const std::shared_ptr<StackDataChannel>& channel) { channels_.close(channel); }

void PeerCore::channel_threshold(const std::shared_ptr<StackDataChannel>& channel) {
  channels_.set_threshold(channel);
}

void PeerCore::channel_pause(const std::shared_ptr<StackDataChannel>& channel) { channels_.update_pause(channel); }

// ---- negotiation, on the loop

bool PeerCore::closing() const {
  std::lock_guard lock(mu_);
  return closing_;
}

NegotiationState PeerCore::negotiation() const {
  return {ice_ != nullptr, ice_config_.controlling, local_set_, remote_.has_value(), remote_type_};
}

// The ICE agent for our role, gathering; an error when the role contradicts an earlier step.
core::Status PeerCore::ensure_ice(bool controlling) {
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
void PeerCore::when_gathered(std::function<void()> step) {
  if (gathered_ || gather_error_) {
    step();
  } else {
    after_gathering_.push_back(std::move(step));
  }
}

void PeerCore::do_create(rtc::SdpType type, DescriptionDone done) {
  if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
  if (type == rtc::SdpType::offer) {
    if (auto started = ensure_ice(true); !started) return done(started.error());
  } else if (!may_answer(negotiation())) {
    return done(core::Error("no hay oferta que responder"));
  }
  when_gathered([this, type, done = std::move(done)] {
    if (gather_error_) return done(*gather_error_);
    done(rtc::SessionDescription{type, write_sdp(our_sdp(type, *gathered_, *certificate_, remote_), session_id_)});
  });
}

void PeerCore::do_set_local(rtc::SessionDescription description, StatusDone done) {
  if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
  if (!may_set_local(negotiation(), description.type == rtc::SdpType::offer)) {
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

void PeerCore::do_set_remote(rtc::SessionDescription description, StatusDone done) {
  if (closing()) return done(core::Error("la conexión WebRTC está cerrada"));
  auto parsed = read_sdp(description.sdp);
  if (!parsed) return done(core::Error("no se pudo aplicar la descripción remota", parsed.error()));
  const bool offer = description.type == rtc::SdpType::offer;
  if (!may_set_remote(negotiation(), offer)) {
    return done(core::Error("la negociación no sigue el orden oferta-respuesta"));
  }
  if (auto started = ensure_ice(!offer); !started) return done(started.error());
  remote_ = std::move(parsed.value());
  remote_type_ = description.type;
  set_state(rtc::PeerState::connecting);
  when_gathered([this, done = std::move(done)] {
    if (gather_error_) return done(*gather_error_);
    auto used = ice_->set_remote(remote_->ice_ufrag, remote_->ice_pwd, ice_candidate_lines(*remote_));
    if (!used) {
      fail_connection();
      return done(used.error());
    }
    remote_applied_ = true;
    start_transports();
    done({});
  });
}

void PeerCore::gathering_finished() {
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
void PeerCore::start_transports() {
  if (dtls_ || !local_set_ || !remote_applied_ || closing()) return;
  const DtlsRole role = our_dtls_role(remote_type_, remote_->setup);
  auto expected = peer_fingerprint(*remote_);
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
void PeerCore::start_sctp() {
  SctpTransport::Options options = sctp_options(*remote_);
  options.heartbeat_interval = peer_heartbeat_interval;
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
    channels_.on_message(stream, ppid, message);
  });
  sctp_->on_stream_reset([this](std::uint16_t stream) {
    if (channels_.on_stream_reset(stream)) set_state(rtc::PeerState::disconnected);
  });
  sctp_->on_buffered_amount_low([this](std::uint16_t stream) { channels_.on_buffered_amount_low(stream); });
  if (sctp_->state() == TransportState::failed) fail_connection();
}

// ---- channels, states and teardown, on the loop

void PeerCore::sctp_up() {
  channels_.apply_receive_pause();
  set_state(rtc::PeerState::connected);
  channels_.open_waiting();
}

void PeerCore::add_local_channel(const std::shared_ptr<StackDataChannel>& channel) {
  if (closing()) return channel->mark_closed();
  channels_.add(channel);
}

void PeerCore::announce(const std::shared_ptr<StackDataChannel>& channel) {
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

void PeerCore::set_state(rtc::PeerState next) {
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

void PeerCore::fail_connection() { connection_lost(rtc::PeerState::failed); }

// The peer or a layer ended the connection: every channel closes with it.
void PeerCore::connection_lost(rtc::PeerState state) {
  if (closing()) return;
  set_state(state);
  channels_.close_all();
}

void PeerCore::teardown() {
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
  channels_.close_all();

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

}  // namespace tervol::rtc_stack
