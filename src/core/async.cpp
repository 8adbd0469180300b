#include "core/async.hpp"

#include <algorithm>
#include <thread>

namespace tervol::core {

namespace detail {

Parking::~Parking() {
  // Normally empty: a parked coroutine holds its primitive alive. Anything left is ended rather
  // than destroyed in place, so its coroutine unwinds on its own executor.
  for (auto& entry : parked_) complete(std::move(entry), asio::error::operation_aborted);
}

asio::any_io_executor Parking::track(const asio::any_io_executor& ex) {
  return asio::prefer(ex, asio::execution::outstanding_work.tracked);
}

void Parking::complete(Entry entry, boost::system::error_code ec) {
  // Always posted: the waker may be a foreign thread or may hold `mutex`.
  auto work = entry.work;
  asio::post(work, [handler = std::move(entry.handler), ec]() mutable { std::move(handler)(ec); });
}

bool Parking::wake_one() {
  if (parked_.empty()) return false;
  Entry entry = std::move(parked_.front());
  parked_.pop_front();
  complete(std::move(entry), {});
  return true;
}

void Parking::wake_all() {
  std::list<Entry> woken;
  woken.swap(parked_);
  for (auto& entry : woken) complete(std::move(entry), {});
}

void Parking::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex);
  auto it = std::find_if(parked_.begin(), parked_.end(), [id](const Entry& e) { return e.id == id; });
  if (it == parked_.end()) return;  // already woken
  Entry entry = std::move(*it);
  parked_.erase(it);
  complete(std::move(entry), asio::error::operation_aborted);
}

void Parking::CancelFn::operator()(asio::cancellation_type_t type) const {
  if (type == asio::cancellation_type::none) return;
  if (auto p = parking.lock()) p->cancel(id);
}

asio::thread_pool& blocking_pool() {
  // Never destroyed: joining at exit would wait for whatever blocking call is still running.
  static auto* pool = new asio::thread_pool(std::max(8u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace detail

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

void StopSignal::notify() const {
  std::lock_guard lock(state_->mutex);
  state_->set = true;
  state_->wake_all();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

std::size_t StopSignal::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked_count();
}

awaitable<void> StopSignal::wait() const {
  auto state = state_;
  auto* s = state.get();
  co_await s->async_park([s] { return s->set; }, use_awaitable);
}

Kick::Kick() : state_(std::make_shared<State>()) {}

void Kick::notify() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->wake_one()) state_->permit = true;
}

std::size_t Kick::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked_count();
}

awaitable<void> Kick::wait() const {
  auto state = state_;
  auto* s = state.get();
  co_await s->async_park(
      [s] {
        const bool had = s->permit;
        s->permit = false;
        return had;
      },
      use_awaitable);
}

}  // namespace tervol::core
