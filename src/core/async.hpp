#pragma once
// Small async building blocks over Asio coroutines: signals, a queue, a watched value and the
// blocking pool. Every wait is an ordinary Asio operation: it honours per-operation cancellation
// (so it can be one branch of `a || b`), keeps its executor's work count while parked and resumes
// on the awaiting coroutine's executor. Notifying and sending are safe from any thread, including
// threads that are not running Asio at all (WebRTC and X11 callbacks).
//
// A wait that is cancelled ends like any cancelled Asio operation awaited with use_awaitable:
// the co_await throws boost::system::system_error(operation_aborted). Inside `a || b` that
// branch's exception is discarded once the other branch has won.

#include <cstdint>
#include <deque>
#include <list>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/asio.hpp"

namespace tervol::core {

namespace detail {

// The parked waiters of one primitive. `mutex` also guards the primitive's own state, so testing
// the state and parking happen as one step and a notify can never slip in between.
class Parking : public std::enable_shared_from_this<Parking> {
 public:
  using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

  Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;
  ~Parking();

  // Completes at once when `ready()` (called with `mutex` held) is true, else parks until woken
  // (success) or cancelled (operation_aborted).
  template <class Ready, class Token>
  auto async_park(Ready ready, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, Ready ready_now) {
          asio::any_io_executor ex = asio::get_associated_executor(handler);
          std::unique_lock lock(mutex);
          if (ready_now()) {
            lock.unlock();
            complete(Entry{0, Handler(std::move(handler)), track(ex)}, {});
            return;
          }
          const std::uint64_t id = next_id_++;
          Handler erased(std::move(handler));
          // The erased handler installs its own state in the caller's slot: hook into its slot.
          auto slot = erased.get_cancellation_slot();
          if (slot.is_connected()) slot.template emplace<CancelFn>(weak_from_this(), id);
          parked_.push_back(Entry{id, std::move(erased), track(ex)});
        },
        token, std::move(ready));
  }

  // Both with `mutex` held. wake_one returns false when nobody was parked.
  bool wake_one();
  void wake_all();
  // With `mutex` held: how many waits are parked now.
  [[nodiscard]] std::size_t parked_count() const { return parked_.size(); }

  std::mutex mutex;

 private:
  struct Entry {
    std::uint64_t id;
    Handler handler;
    asio::any_io_executor work;
  };
  struct CancelFn {
    std::weak_ptr<Parking> parking;
    std::uint64_t id;
    void operator()(asio::cancellation_type_t type) const;
  };

  static asio::any_io_executor track(const asio::any_io_executor& ex);
  static void complete(Entry entry, boost::system::error_code ec);
  void cancel(std::uint64_t id);

  // A list, not a vector: entries must never be move-assigned, because Asio 1.81's
  // any_completion_handler move assignment recurses without end.
  std::list<Entry> parked_;
  std::uint64_t next_id_ = 1;
};

template <class T>
struct QueueState : Parking {
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

template <class T>
struct WatchState : Parking {
  explicit WatchState(T init) : value(std::move(init)) {}
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
};

// The shared pool for work that blocks (file system, encoders, child processes).
asio::thread_pool& blocking_pool();

}  // namespace detail

// Latched wake-all: once notified it stays notified, and every present and future wait ends.
// Copies share one signal.
class StopSignal {
 public:
  StopSignal();
  void notify() const;
  [[nodiscard]] bool is_set() const;
  awaitable<void> wait() const;
  // How many waits are parked now (a state query for tests that must know a wait has begun).
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct State : detail::Parking {
    bool set = false;
  };
  std::shared_ptr<State> state_;
};

// Single-permit wake-up: a notify while someone waits ends one wait; a notify with nobody waiting
// is kept for the next wait (several such notifies still give one permit). Copies share one kick.
class Kick {
 public:
  Kick();
  void notify() const;
  awaitable<void> wait() const;
  // How many waits are parked now (a state query for tests that must know a wait has begun).
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct State : detail::Parking {
    bool permit = false;
  };
  std::shared_ptr<State> state_;
};

// ---- Unbounded multi-producer, single-consumer queue -------------------------------------------

template <class T>
class QueueReceiver;

// Copyable; the queue closes when the last copy is gone.
template <class T>
class QueueSender {
 public:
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

  // False when the receiver is gone (the item is dropped).
  bool send(T item) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->wake_one();
    return true;
  }

  // Gives up this sender now rather than at destruction.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->wake_all();
    }
    state_.reset();
  }

  // Whether the receiver is parked in recv() now (a state query for tests).
  [[nodiscard]] bool receiver_waiting() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->parked_count() > 0;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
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

  // The next item; nothing once every sender is gone and everything sent has been received.
  awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      if (auto item = take(*state)) co_return item;
      {
        std::lock_guard lock(state->mutex);
        if (state->items.empty() && state->senders == 0) co_return std::nullopt;
      }
      auto* s = state.get();
      co_await s->async_park([s] { return !s->items.empty() || s->senders == 0; }, use_awaitable);
    }
  }

  // An item if one is waiting, without waiting.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    return take(*state_);
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  static std::optional<T> take(detail::QueueState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (s.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(s.items.front()));
    s.items.pop_front();
    return item;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
[[nodiscard]] std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

// ---- Watched value: one writer, many readers that wait for changes -----------------------------

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { reset(); }

  void send(T value) const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, value);  // the old value dies after the lock is released
    ++state_->version;
    state_->wake_all();
  }

  // Gives up the sender now: waiting receivers learn that no change will come.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->wake_all();
    }
    state_.reset();
  }

  // How many receivers are parked in changed() now (a state query for tests).
  [[nodiscard]] std::size_t waiting() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->parked_count();
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U init);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::WatchState<T>> state_;
};

// Copyable; each copy remembers which value it has seen (a copy starts where its original is).
template <class T>
class WatchReceiver {
 public:
  // The current value (does not mark it seen).
  [[nodiscard]] T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Waits for a value this receiver has not seen yet and marks it seen: true. False once the
  // sender is gone and every value it sent has been seen.
  awaitable<bool> changed() {
    auto state = state_;
    auto* s = state.get();
    const std::uint64_t seen = seen_;
    for (;;) {
      {
        std::lock_guard lock(s->mutex);
        if (s->version != seen) {
          seen_ = s->version;
          co_return true;
        }
        if (!s->sender_alive) co_return false;
      }
      co_await s->async_park([s, seen] { return s->version != seen || !s->sender_alive; },
                             use_awaitable);
    }
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U init);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : state_(std::move(state)), seen_(state_->version) {}
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
[[nodiscard]] std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T init) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(init));
  return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

// ---- Blocking work ------------------------------------------------------------------------------

// Runs `f` on the shared blocking pool and resumes on the awaiting coroutine's executor with its
// result. Not cancellable: `f` always runs to its end. An exception from `f` is rethrown here.
template <class F>
awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot result{};
  std::exception_ptr failure;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(use_awaitable), void()>(
      [&](auto handler) {
        auto back = asio::prefer(ex, asio::execution::outstanding_work.tracked);
        asio::post(detail::blocking_pool(),
                   [&, back, handler = std::move(handler)]() mutable {
                     try {
                       if constexpr (std::is_void_v<R>) {
                         f();
                       } else {
                         result.emplace(f());
                       }
                     } catch (...) {
                       failure = std::current_exception();
                     }
                     asio::post(back, std::move(handler));
                   });
      },
      use_awaitable);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace tervol::core
