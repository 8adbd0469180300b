#pragma once
// Small async building blocks over Asio coroutines: signals, a watched value and the blocking
// pool (the queue, parked the same way, is in core/queue.hpp). Every wait is an ordinary Asio
// operation: it honours per-operation cancellation (so it can be one branch of `a || b`), keeps
// its executor's work count while parked and resumes on the awaiting coroutine's executor.
// Notifying and sending are safe from any thread, including threads that are not running Asio at
// all (WebRTC and X11 callbacks).
//
// A wait that is cancelled ends like any cancelled Asio operation awaited with use_awaitable:
// the co_await throws boost::system::system_error(operation_aborted). Inside `a || b` that
// branch's exception is discarded once the other branch has won.

#include <cstdint>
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

  // Holds `mutex` for a step that may wake waiters; what it woke is completed once the lock is
  // released. Completing may destroy a handler in place (a post to a strand that has shut down
  // does), and what that handler owns (a queue's receiver, say) may take `mutex` again.
  class Lock {
   public:
    explicit Lock(Parking& parking) : parking_(parking), lock_(parking.mutex) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

   private:
    Parking& parking_;
    std::unique_lock<std::mutex> lock_;
  };

  // Both under a Lock. wake_one returns false when nobody was parked.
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
    // Named: Asio builds it from parentheses, which clang 14 cannot do for an aggregate.
    CancelFn(std::weak_ptr<Parking> parking_, std::uint64_t id_) : parking(std::move(parking_)), id(id_) {}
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
  std::list<Entry> woken_;  // woken under the current Lock, completed when it ends
  std::uint64_t next_id_ = 1;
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
// At shutdown: work not yet started is dropped, work under way finishes (posting its result to
// a context that no longer runs), then the pool's threads are joined. Idempotent.
void join_blocking_pool();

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
// Notifies are also counted, so a woken waiter can tell what happened before and after a kick.
class Kick {
 public:
  Kick();
  void notify() const;
  awaitable<void> wait() const;
  // How many waits are parked now (a state query for tests that must know a wait has begun).
  [[nodiscard]] std::size_t waiting() const;
  // How many notifies there have been so far.
  [[nodiscard]] std::uint64_t given() const;

 private:
  struct State : detail::Parking {
    bool permit = false;
    std::uint64_t given = 0;
  };
  std::shared_ptr<State> state_;
};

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
    detail::Parking::Lock lock(*state_);
    std::swap(state_->value, value);  // the old value dies after the lock is released
    ++state_->version;
    state_->wake_all();
  }

  // Gives up the sender now: waiting receivers learn that no change will come.
  void reset() {
    if (!state_) return;
    {
      detail::Parking::Lock lock(*state_);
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
      auto ready = [s, seen] { return s->version != seen || !s->sender_alive; };  // see core/asio.hpp
      co_await s->async_park(ready, use_awaitable);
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
