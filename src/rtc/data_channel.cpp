#include "rtc/data_channel.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace tervol::rtc {
namespace {

// Messages kept for a handler that is not installed yet; the rest are dropped (a peer could
// otherwise grow memory without bound before the program looks at the channel).
constexpr std::size_t max_pending_messages = 1024;

// Handlers run from the stack's threads; an exception must not unwind into C code.
template <class F, class... Args>
void run_guarded(F& f, Args&&... args) {
  if (!f) return;
  try {
    f(std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

std::string_view to_string(ReadyState state) {
  switch (state) {
    case ReadyState::connecting: return "connecting";
    case ReadyState::open: return "open";
    case ReadyState::closing: return "closing";
    case ReadyState::closed: return "closed";
  }
  return "closed";
}

struct DataChannel::Handlers {
  std::mutex mu;
  bool opened = false;
  bool closed = false;
  bool draining = false;  // a new message handler is being fed the kept messages
  Handler open;
  MessageHandler message;
  Handler close;
  Handler low;
  std::deque<ChannelMessage> pending;
};

DataChannel::DataChannel(std::string label)
    : label_(std::move(label)), handlers_(std::make_unique<Handlers>()) {}

DataChannel::~DataChannel() = default;

core::Status DataChannel::send_binary_owned(std::vector<std::uint8_t> bytes) {
  return send_binary(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void DataChannel::on_open(Handler handler) {
  std::unique_lock lock(handlers_->mu);
  if (handlers_->closed) return;
  handlers_->open = handler;
  const bool now = handlers_->opened;
  lock.unlock();
  if (now) run_guarded(handler);
}

void DataChannel::on_message(MessageHandler handler) {
  std::unique_lock lock(handlers_->mu);
  if (!handlers_->closed) handlers_->message = handler;
  if (handlers_->draining) return;
  handlers_->draining = true;
  // Kept messages go first and in order; messages that arrive meanwhile join the queue.
  while (!handlers_->pending.empty()) {
    auto batch = std::exchange(handlers_->pending, {});
    lock.unlock();
    for (auto& m : batch) run_guarded(handler, std::move(m));
    lock.lock();
  }
  handlers_->draining = false;
}

void DataChannel::on_close(Handler handler) {
  std::unique_lock lock(handlers_->mu);
  if (!handlers_->closed) {
    handlers_->close = std::move(handler);
    return;
  }
  lock.unlock();
  run_guarded(handler);
}

void DataChannel::on_buffered_amount_low(Handler handler) {
  std::lock_guard lock(handlers_->mu);
  if (!handlers_->closed) handlers_->low = std::move(handler);
}

void DataChannel::report_open() {
  auto keep = weak_from_this().lock();
  std::unique_lock lock(handlers_->mu);
  if (handlers_->opened || handlers_->closed) return;
  handlers_->opened = true;
  auto handler = handlers_->open;
  lock.unlock();
  run_guarded(handler);
}

void DataChannel::report_message(ChannelMessage message) {
  auto keep = weak_from_this().lock();
  std::unique_lock lock(handlers_->mu);
  if (handlers_->closed) return;
  if (!handlers_->message || handlers_->draining) {
    if (handlers_->pending.size() < max_pending_messages) {
      handlers_->pending.push_back(std::move(message));
    }
    return;
  }
  auto handler = handlers_->message;
  lock.unlock();
  run_guarded(handler, std::move(message));
}

void DataChannel::report_close() {
  auto keep = weak_from_this().lock();
  std::unique_lock lock(handlers_->mu);
  if (handlers_->closed) return;
  handlers_->closed = true;
  auto handler = std::move(handlers_->close);
  lock.unlock();
  run_guarded(handler);
  lock.lock();
  // Released outside the lock: a handler may hold the last reference to something that
  // reaches back here.
  auto open = std::move(handlers_->open);
  auto message = std::move(handlers_->message);
  auto low = std::move(handlers_->low);
  handlers_->open = nullptr;
  handlers_->message = nullptr;
  handlers_->low = nullptr;
  lock.unlock();
}

void DataChannel::report_buffered_amount_low() {
  auto keep = weak_from_this().lock();
  std::unique_lock lock(handlers_->mu);
  if (handlers_->closed) return;
  auto handler = handlers_->low;
  lock.unlock();
  run_guarded(handler);
}

}  // namespace tervol::rtc
