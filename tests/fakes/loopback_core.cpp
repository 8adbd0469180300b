#include "fakes/loopback_core.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "fakes/loopback_delivery.hpp"

namespace tervol::rtc {
namespace {

constexpr std::string_view token_attribute = "a=tervol-loopback:";
constexpr std::string_view host_candidate =
    "a=candidate:1 1 UDP 2122260223 127.0.0.1 9 typ host\r\na=end-of-candidates\r\n";

// Enough of a data-channel description to look like one; the token names its connection.
std::string fake_sdp(std::uint64_t token) {
  const std::string id = std::to_string(token);
  return "v=0\r\no=- " + id + " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n" +
         std::string(token_attribute) + id + "\r\n";
}

std::optional<std::uint64_t> sdp_token(std::string_view sdp) {
  const auto at = sdp.find(token_attribute);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = sdp.data() + at + token_attribute.size();
  const char* last = sdp.data() + sdp.size();
  std::uint64_t token = 0;
  auto [end, ec] = std::from_chars(first, last, token);
  if (ec != std::errc() || end == first || (end != last && *end != '\r' && *end != '\n')) {
    return std::nullopt;
  }
  return token;
}

// Handlers run on the delivery thread; an exception must not end it.
template <class F, class... Args>
void run_guarded(const F& f, Args&&... args) {
  if (!f) return;
  try {
    f(std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<LoopbackCore> LoopbackRegistry::find(std::uint64_t token) {
  std::lock_guard lock(mu);
  auto it = peers.find(token);
  return it == peers.end() ? nullptr : it->second.lock();
}

void LoopbackRegistry::forget(std::uint64_t token) {
  std::lock_guard lock(mu);
  peers.erase(token);
}

LoopbackCore::LoopbackCore(std::shared_ptr<LoopbackRegistry> registry, std::uint64_t token,
                           LoopbackBehaviour behaviour)
    : registry_(std::move(registry)), token_(token), behaviour_(std::move(behaviour)) {}

core::Result<DataChannelPtr> LoopbackCore::create_data_channel(const std::string& label) {
  std::lock_guard lock(mu_);
  if (closing_) return core::Error("la conexión WebRTC está cerrada");
  auto pair = make_loopback_pair(label, /*open=*/false);
  carried_.push_back(Carried{pair.first, pair.second, pair.control});
  return pair.first;
}

void LoopbackCore::create_description(SdpType type, PeerConnection::DescriptionDone done) {
  const char* headline =
      type == SdpType::offer ? "no se pudo crear la oferta" : "no se pudo crear la respuesta";
  std::optional<core::Error> failure;
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      failure = core::Error(headline, core::Error("la conexión WebRTC está cerrada"));
    } else if (behaviour_.description_error) {
      failure = core::Error(headline, core::Error(*behaviour_.description_error));
    } else if (type == SdpType::answer && !remote_token_) {
      failure = core::Error(headline, core::Error("sin descripción remota"));
    }
  }
  if (failure) {
    post_loopback_delivery([done = std::move(done), e = *failure] { done(e); });
    return;
  }
  SessionDescription description{type, fake_sdp(token_)};
  post_loopback_delivery([done = std::move(done), description = std::move(description)] {
    done(description);
  });
}

void LoopbackCore::set_description(bool local, SessionDescription description,
                                   PeerConnection::StatusDone done) {
  const char* headline = local ? "no se pudo aplicar la descripción local"
                               : "no se pudo aplicar la descripción remota";
  auto applied = apply(local, description);
  if (!applied) {
    post_loopback_delivery(
        [done = std::move(done), e = core::Error(headline, applied.error())] { done(e); });
    return;
  }
  post_loopback_delivery([done = std::move(done)] { done(core::Status{}); });
  if (local && behaviour_.gathers) {
    post_loopback_delivery([self = shared_from_this()] { self->finish_gathering(); });
  }
  if (auto answerer = std::move(applied).value()) {
    post_loopback_delivery([offerer = shared_from_this(), answerer = std::move(answerer)] {
      connect(offerer, answerer);
    });
  }
}

std::optional<SessionDescription> LoopbackCore::local_description() const {
  std::lock_guard lock(mu_);
  if (torn_down_) return std::nullopt;
  return local_;
}

bool LoopbackCore::gathering_complete() const {
  std::lock_guard lock(mu_);
  return gathered_ && !torn_down_;
}

void LoopbackCore::on_gathering_complete(std::function<void()> handler) {
  {
    std::lock_guard lock(mu_);
    if (!gathered_ && !torn_down_) {
      gathering_waiters_.push_back(std::move(handler));
      return;
    }
  }
  run_guarded(handler);
}

PeerState LoopbackCore::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void LoopbackCore::on_state_change(PeerConnection::StateHandler handler) {
  std::lock_guard lock(mu_);
  if (!closed_reported_) state_handler_ = std::move(handler);
}

void LoopbackCore::on_data_channel(PeerConnection::ChannelHandler handler) {
  std::vector<DataChannelPtr> unclaimed;
  {
    std::lock_guard lock(mu_);
    if (closed_reported_) return;
    channel_handler_ = handler;
    unclaimed = std::exchange(unclaimed_, {});
  }
  for (auto& channel : unclaimed) run_guarded(handler, channel);
}

std::optional<CandidatePair> LoopbackCore::selected_candidate_pair() const {
  std::lock_guard lock(mu_);
  if (!was_connected_ || torn_down_) return std::nullopt;
  return CandidatePair{"host", "host"};
}

void LoopbackCore::close(std::function<void()> done) {
  std::unique_lock lock(mu_);
  if (torn_down_) {
    lock.unlock();
    run_guarded(done);
    return;
  }
  if (done) close_waiters_.push_back(std::move(done));
  if (closing_) return;
  closing_ = true;
  lock.unlock();
  post_loopback_delivery([self = shared_from_this()] { self->teardown(); });
}

void LoopbackCore::drop_link() {
  std::vector<LoopbackControl> controls;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    if (!linked_) return;
    report = !closing_ && !peer_end_reported_;
    peer_end_reported_ = true;
    for (const auto& c : carried_) controls.push_back(c.control);
  }
  if (report) deliver_state(PeerState::failed);
  for (auto& control : controls) control.close();
}

// Checks and records a description. For an answer applied by the offerer, gives the answerer
// to connect with.
core::Result<std::shared_ptr<LoopbackCore>> LoopbackCore::apply(
    bool local, const SessionDescription& description) {
  if (behaviour_.description_error) return core::Error(*behaviour_.description_error);
  const auto token = sdp_token(description.sdp);
  if (!token || (local && *token != token_)) return core::Error("SDP no válido");
  std::shared_ptr<LoopbackCore> answerer;
  if (!local && description.type == SdpType::answer) {
    answerer = registry_->find(*token);
    if (!answerer || answerer->remote_token() != token_) {
      return core::Error("la respuesta no contesta a esta oferta");
    }
  }
  std::lock_guard lock(mu_);
  if (closing_) return core::Error("la conexión WebRTC está cerrada");
  if (local) {
    local_ = description;
  } else {
    remote_token_ = *token;
  }
  if (answerer) linked_ = true;
  return answerer;
}

std::optional<std::uint64_t> LoopbackCore::remote_token() const {
  std::lock_guard lock(mu_);
  return remote_token_;
}

bool LoopbackCore::closing() const {
  std::lock_guard lock(mu_);
  return closing_;
}

void LoopbackCore::finish_gathering() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mu_);
    if (gathered_ || torn_down_) return;
    gathered_ = true;
    if (local_) local_->sdp += host_candidate;
    waiters = std::exchange(gathering_waiters_, {});
  }
  for (auto& waiter : waiters) run_guarded(waiter);
}

// On the delivery thread, once the offerer has applied the answer.
void LoopbackCore::connect(const std::shared_ptr<LoopbackCore>& offerer,
                    const std::shared_ptr<LoopbackCore>& answerer) {
  {
    std::lock_guard lock(answerer->mu_);
    answerer->linked_ = true;
  }
  offerer->deliver_state(PeerState::connecting);
  answerer->deliver_state(PeerState::connecting);
  if (!offerer->behaviour_.connects || !answerer->behaviour_.connects) return;
  if (offerer->closing() || answerer->closing()) return;
  offerer->deliver_state(PeerState::connected);
  answerer->deliver_state(PeerState::connected);

  std::vector<Carried> carried;
  {
    std::lock_guard lock(offerer->mu_);
    carried = offerer->carried_;
  }
  const std::weak_ptr<LoopbackCore> weak_offerer = offerer;
  const std::weak_ptr<LoopbackCore> weak_answerer = answerer;
  for (auto& c : carried) {
    // The end that closes a channel is the one whose peer sees the connection end.
    c.control.on_closed([weak_offerer, weak_answerer](int by) {
      if (by < 0) return;
      const auto& other = by == 0 ? weak_answerer : weak_offerer;
      if (auto peer = other.lock()) peer->peer_closed_channel();
    });
    c.control.open();
    answerer->adopt(Carried{c.theirs, nullptr, c.control});
  }
}

// On the delivery thread: a channel the offerer created arrives, already open.
void LoopbackCore::adopt(Carried carried) {
  PeerConnection::ChannelHandler handler;
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      carried.mine->close();
      return;
    }
    carried_.push_back(carried);
    if (!channel_handler_) {
      unclaimed_.push_back(carried.mine);
      return;
    }
    handler = channel_handler_;
  }
  run_guarded(handler, carried.mine);
}

void LoopbackCore::peer_closed_channel() {
  {
    std::lock_guard lock(mu_);
    if (closing_ || peer_end_reported_) return;
    peer_end_reported_ = true;
  }
  deliver_state(PeerState::disconnected);
}

// Only ever on the delivery thread, so reports go out one at a time and in order.
void LoopbackCore::deliver_state(PeerState next) {
  PeerConnection::StateHandler handler;
  {
    std::lock_guard lock(mu_);
    if (closed_reported_ || next == state_) return;
    state_ = next;
    if (next == PeerState::connected) was_connected_ = true;
    if (next == PeerState::closed) closed_reported_ = true;
    handler = state_handler_;
  }
  run_guarded(handler, next);
  if (next != PeerState::closed) return;
  // Released outside the lock: handlers often hold the connection.
  PeerConnection::StateHandler old_state;
  PeerConnection::ChannelHandler old_channel;
  std::vector<DataChannelPtr> old_unclaimed;
  std::lock_guard lock(mu_);
  old_state = std::exchange(state_handler_, nullptr);
  old_channel = std::exchange(channel_handler_, nullptr);
  old_unclaimed = std::exchange(unclaimed_, {});
}

void LoopbackCore::teardown() {
  std::vector<Carried> carried;
  {
    std::lock_guard lock(mu_);
    carried = carried_;
  }
  // The channel closes go out first, so the peer sees the end before this side reports
  // closed (the delivery thread keeps the order).
  for (auto& c : carried) c.mine->close();
  post_loopback_delivery([self = shared_from_this()] { self->finish_teardown(); });
}

void LoopbackCore::finish_teardown() {
  deliver_state(PeerState::closed);
  std::vector<std::function<void()>> gathering;
  std::vector<std::function<void()>> closed;
  std::vector<Carried> carried;
  {
    std::lock_guard lock(mu_);
    torn_down_ = true;
    gathering = std::exchange(gathering_waiters_, {});
    closed = std::exchange(close_waiters_, {});
    carried = std::exchange(carried_, {});
  }
  registry_->forget(token_);
  for (auto& waiter : gathering) run_guarded(waiter);  // nobody waits forever
  for (auto& waiter : closed) run_guarded(waiter);
}

}  // namespace tervol::rtc
