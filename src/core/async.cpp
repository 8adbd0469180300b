#include "core/async.hpp"

#include <algorithm>
#include <mutex>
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
  // Always posted: the waker may be a foreign thread. Never with `mutex` held (see Lock).
  auto work = entry.work;
  asio::post(work, [handler = std::move(entry.handler), ec]() mutable { std::move(handler)(ec); });
}

Parking::Lock::~Lock() {
  std::list<Entry> woken;
  woken.swap(parking_.woken_);
  lock_.unlock();
  for (auto& entry : woken) complete(std::move(entry), {});
}

bool Parking::wake_one() {
  if (parked_.empty()) return false;
  woken_.splice(woken_.end(), parked_, parked_.begin());
  return true;
}

void Parking::wake_all() { woken_.splice(woken_.end(), parked_); }

void Parking::cancel(std::uint64_t id) {
  std::list<Entry> cancelled;
  {
    std::lock_guard lock(mutex);
    auto it = std::find_if(parked_.begin(), parked_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == parked_.end()) return;  // already woken
    cancelled.splice(cancelled.end(), parked_, it);
  }
  complete(std::move(cancelled.front()), asio::error::operation_aborted);
}

void Parking::CancelFn::operator()(asio::cancellation_type_t type) const {
  if (type == asio::cancellation_type::none) return;
  if (auto p = parking.lock()) p->cancel(id);
}

asio::thread_pool& blocking_pool() {
  // Never destroyed: the runtime joins it before its io_context goes (join_blocking_pool), and
  // work dropped then keeps what it holds.
  static auto* pool = new asio::thread_pool(std::max(8u, std::thread::hardware_concurrency()));
  return *pool;
}

void join_blocking_pool() {
  static std::once_flag joined;
  std::call_once(joined, [] {
    auto& pool = blocking_pool();
    pool.stop();
    pool.join();
  });
}

}  // namespace detail

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

void StopSignal::notify() const {
  detail::Parking::Lock lock(*state_);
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
  auto ready = [s] { return s->set; };  // named: see core/asio.hpp
  co_await s->async_park(ready, use_awaitable);
}

Kick::Kick() : state_(std::make_shared<State>()) {}

void Kick::notify() const {
  detail::Parking::Lock lock(*state_);
  ++state_->given;
  if (!state_->wake_one()) state_->permit = true;
}

std::uint64_t Kick::given() const {
  std::lock_guard lock(state_->mutex);
  return state_->given;
}

std::size_t Kick::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->parked_count();
}

awaitable<void> Kick::wait() const {
  auto state = state_;
  auto* s = state.get();
  auto ready = [s] {  // named: see core/asio.hpp
    const bool had = s->permit;
    s->permit = false;
    return had;
  };
  co_await s->async_park(ready, use_awaitable);
}

}  // namespace tervol::core
