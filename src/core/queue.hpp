#pragma once
// A bounded multi-producer, single-consumer queue for coroutines. Its capacity and what it does
// when full are stated where it is made, so every queue says how it treats a consumer that falls
// behind. Sending never waits: it is safe from any thread (WebRTC and X11 callbacks, a hub step
// holding its state mutex). Receiving is an ordinary cancellable Asio wait (see core/async.hpp).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/async.hpp"

namespace tervol::core {

// What a full queue does with one more item.
enum class Overflow : std::uint8_t {
  reject,       // refuses the new item (send is false); what is queued stays
  drop_oldest,  // drops the oldest queued items until the new one fits (send is true)
  close,        // gives up on the receiver: drops everything queued, refuses this item and every
                // later one, ends the receiver's wait and calls its overflow handler. For a
                // consumer that must keep up or go, such as a network peer that stopped reading.
};

// The most a queue holds at once: `items`, and `bytes` as weighed by `size_of` (0: no byte
// limit, and `size_of` is not needed). An item heavier than `bytes` never fits: `reject` and
// `drop_oldest` refuse it and leave the queue as it was, `close` closes.
template <class T>
struct QueueCapacity {
  std::size_t items = 1;
  std::size_t bytes = 0;
  std::size_t (*size_of)(const T&) = nullptr;
};

// The queue's own accounting.
struct QueueLoad {
  std::size_t items = 0;  // waiting now
  std::size_t bytes = 0;
  std::size_t most_items = 0;  // the most that ever waited at once
  std::size_t most_bytes = 0;
  bool overflowed = false;  // closed by Overflow::close
};

namespace detail {

template <class T>
struct QueueState : Parking {
  QueueState(QueueCapacity<T> c, Overflow p) : capacity(c), policy(p) {
    if (c.items == 0 || (c.bytes != 0 && c.size_of == nullptr)) {
      throw std::invalid_argument("queue capacity");
    }
  }

  // Everything below with `mutex` held.
  [[nodiscard]] std::size_t weigh(const T& item) const {
    return capacity.bytes != 0 ? capacity.size_of(item) : 0;
  }
  [[nodiscard]] bool fits(std::size_t weight) const {
    return count() < capacity.items && (capacity.bytes == 0 || load.bytes + weight <= capacity.bytes);
  }
  [[nodiscard]] std::size_t count() const { return items ? items->size() : 0; }
  [[nodiscard]] bool has_items() const { return count() != 0; }

  void push(T item, std::size_t weight) {
    if (!items) items = std::make_unique<std::deque<T>>();
    items->push_back(std::move(item));
    load.items = items->size();
    load.bytes += weight;
    load.most_items = std::max(load.most_items, load.items);
    load.most_bytes = std::max(load.most_bytes, load.bytes);
  }
  T pop() {
    T item(std::move(items->front()));
    items->pop_front();
    load.items = items->size();
    load.bytes -= weigh(item);
    // An empty std::deque still holds a block; a hub keeps one queue per idle connection.
    if (items->empty()) items.reset();
    return item;
  }
  // The caller destroys what it gets outside the lock.
  std::unique_ptr<std::deque<T>> take_everything() {
    load.items = 0;
    load.bytes = 0;
    return std::move(items);
  }

  const QueueCapacity<T> capacity;
  const Overflow policy;
  std::unique_ptr<std::deque<T>> items;  // made on the first item, let go when empty
  QueueLoad load;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::function<void()> on_overflow;
};

}  // namespace detail

template <class T>
class QueueReceiver;

// Copyable; the queue closes when the last copy is gone. A default-made sender sends nowhere.
template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  QueueSender(const QueueSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { reset(); }

  // True when the item was queued. False (the item is dropped) when the receiver is gone, the
  // queue has overflowed, or it is full and its policy refuses the item.
  bool send(T item) const {
    if (!state_) return false;
    auto& s = *state_;
    std::unique_ptr<std::deque<T>> dropped;  // destroyed outside the lock
    std::function<void()> overflowed;
    {
      detail::Parking::Lock lock(s);
      if (!s.receiver_alive || s.load.overflowed) return false;
      const std::size_t weight = s.weigh(item);
      if (!s.fits(weight)) {
        const bool never_fits = s.capacity.bytes != 0 && weight > s.capacity.bytes;
        switch (s.policy) {
          case Overflow::reject:
            return false;
          case Overflow::drop_oldest:
            if (never_fits) return false;
            while (!s.fits(weight)) s.pop();
            break;
          case Overflow::close:
            s.load.overflowed = true;
            dropped = s.take_everything();
            overflowed = std::move(s.on_overflow);
            s.wake_all();
            break;
        }
      }
      if (!s.load.overflowed) {
        s.push(std::move(item), weight);
        s.wake_one();
        return true;
      }
    }
    if (overflowed) overflowed();
    return false;
  }

  // Gives up this sender now rather than at destruction.
  void reset() {
    if (!state_) return;
    {
      detail::Parking::Lock lock(*state_);
      if (--state_->senders == 0) state_->wake_all();
    }
    state_.reset();
  }

  [[nodiscard]] QueueLoad load() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->load;
  }

  // Whether the receiver is parked in recv() now (a state query for tests).
  [[nodiscard]] bool receiver_waiting() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->parked_count() > 0;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(QueueCapacity<U>, Overflow);
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // The next item; nothing once every sender is gone and everything sent has been received, or
  // once the queue has overflowed (Overflow::close).
  awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      if (auto item = take(*state)) co_return item;
      {
        std::lock_guard lock(state->mutex);
        if (ended(*state)) co_return std::nullopt;
      }
      auto* s = state.get();
      auto ready = [s] { return s->has_items() || ended(*s); };  // named: see core/asio.hpp
      co_await s->async_park(ready, use_awaitable);
    }
  }

  // An item if one is waiting, without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    return take(*state_);
  }

  // Runs `handler` once when the queue overflows (Overflow::close): on the thread of the send
  // that overflowed, after the queue's lock is released, or here at once when it already has.
  // The handler must not wait; it typically posts the consumer's ending to its executor.
  void on_overflow(std::function<void()> handler) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->load.overflowed) {
        state_->on_overflow = std::move(handler);
        return;
      }
    }
    handler();
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(QueueCapacity<U>, Overflow);
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  static bool ended(const detail::QueueState<T>& s) {
    return s.load.overflowed || (!s.has_items() && s.senders == 0);
  }

  static std::optional<T> take(detail::QueueState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (!s.has_items()) return std::nullopt;
    return s.pop();
  }

  void close() {
    if (!state_) return;
    std::unique_ptr<std::deque<T>> dropped;  // both destroyed outside the lock
    std::function<void()> handler;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      handler = std::move(state_->on_overflow);
      dropped = state_->take_everything();
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A queue holding at most `capacity`, treating one more item as `policy` says.
template <class T>
[[nodiscard]] std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(QueueCapacity<T> capacity,
                                                                      Overflow policy) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity, policy);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace tervol::core
