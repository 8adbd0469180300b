#include "server/session_queue.hpp"

#include <chrono>
#include <mutex>

namespace tervol::server {

// Shared by the sending ends and the receiver. The receiver waits on a timer that never expires
// by itself; a push that finds it waiting cancels the timer through a post to the receiver's
// executor, which cannot run before the wait has begun (both live on the same strand).
class SessionQueueCore : public std::enable_shared_from_this<SessionQueueCore> {
 public:
  explicit SessionQueueCore(asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0 && waiting_) {
        waiting_ = false;
        wake = true;
      }
    }
    if (wake) post_wake();
  }

  bool push(OutMessage message) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return false;
      items_.push_back(std::move(message));
      if (waiting_) {
        waiting_ = false;
        wake = true;
      }
    }
    if (wake) post_wake();
    return true;
  }

  void drop_receiver() {
    std::vector<OutMessage> dropped;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    dropped.swap(items_);
  }

  // Returns true with messages, false when closed and empty, nothing when it must wait.
  std::optional<bool> take_or_arm(std::vector<OutMessage>& out, bool arm) {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) {
      out.swap(items_);
      items_.clear();
      // A burst may have grown the spare vector; an idle connection keeps nothing big.
      if (items_.capacity() > 16) items_.shrink_to_fit();
      return true;
    }
    if (senders_ == 0) return false;
    if (arm) waiting_ = true;
    return std::nullopt;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return senders_ == 0;
  }

  asio::steady_timer& timer() { return timer_; }

 private:
  void post_wake() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  mutable std::mutex mutex_;
  std::vector<OutMessage> items_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
  bool waiting_ = false;
  asio::steady_timer timer_;
};

SessionSender::SessionSender(std::shared_ptr<SessionQueueCore> core) : core_(std::move(core)) {
  if (core_) core_->add_sender();
}

SessionSender::SessionSender(const SessionSender& other) : core_(other.core_) {
  if (core_) core_->add_sender();
}

SessionSender::SessionSender(SessionSender&& other) noexcept : core_(std::move(other.core_)) {}

SessionSender& SessionSender::operator=(SessionSender other) noexcept {
  reset();
  core_ = std::move(other.core_);
  return *this;
}

SessionSender::~SessionSender() { reset(); }

void SessionSender::reset() {
  if (core_) {
    core_->drop_sender();
    core_.reset();
  }
}

bool SessionSender::push(OutMessage message) const {
  return core_ && core_->push(std::move(message));
}

SessionReceiver::SessionReceiver(std::shared_ptr<SessionQueueCore> core) : core_(std::move(core)) {}

SessionReceiver::~SessionReceiver() {
  if (core_) core_->drop_receiver();
}

awaitable<bool> SessionReceiver::take_all(std::vector<OutMessage>& out) {
  out.clear();
  for (;;) {
    if (auto r = core_->take_or_arm(out, true)) co_return *r;
    auto& timer = core_->timer();
    timer.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    // Cancelled by a push or by the last sender leaving: look again. A cancellation of the
    // waiting task itself ends the wait as if the queue were closed.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return false;
  }
}

bool SessionReceiver::try_take_all(std::vector<OutMessage>& out) {
  out.clear();
  auto r = core_->take_or_arm(out, false);
  return r.value_or(false) && !out.empty();
}

bool SessionReceiver::closed() const { return core_->closed(); }

std::pair<SessionSender, SessionReceiver> make_session_queue(asio::any_io_executor executor) {
  auto core = std::make_shared<SessionQueueCore>(std::move(executor));
  return {SessionSender(core), SessionReceiver(core)};
}

}  // namespace tervol::server
