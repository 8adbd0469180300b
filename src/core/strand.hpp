#pragma once
// Running an operation on a strand for a caller on another executor, with the caller's
// cancellation carried across safely.
//
// The one rule: never `co_await co_spawn(strand, op, use_awaitable)`. With Asio 1.81 that hands
// the caller's cancellation to the strand as a pointer into the caller's own handler storage,
// which may be freed before the strand gets to it: a caller whose wait is cancelled (the losing
// branch of `a || b`, a time limit, a stop request) could then crash the process. `on_strand`
// keeps the signal in state shared by everything that may still reach it, emits it on the strand
// only, and only while `op` is still running. A cancelled caller still waits for `op` to end, so
// `op` decides how quickly a cancellation takes effect.

#include <exception>
#include <memory>
#include <utility>

#include "core/asio.hpp"

namespace tervol::core {

namespace detail {
template <class T>
struct StrandSignature {
  using type = void(std::exception_ptr, T);
};
template <>
struct StrandSignature<void> {
  using type = void(std::exception_ptr);
};
}  // namespace detail

// `op` run on `strand`; its result, or its exception, is delivered on the awaiting coroutine's
// executor. A cancellation of the awaiting coroutine reaches `op` as a cancellation of its own.
template <class Strand, class T>
awaitable<T> on_strand(const Strand& strand, awaitable<T> op) {
  return asio::async_initiate<decltype(use_awaitable), typename detail::StrandSignature<T>::type>(
      [strand](auto handler, awaitable<T> op) {
        struct Shared {
          asio::cancellation_signal signal;
          bool done = false;  // touched on the strand only
        };
        auto shared = std::make_shared<Shared>();
        auto caller = asio::get_associated_cancellation_slot(handler);
        if (caller.is_connected()) {
          caller.assign([shared, strand](asio::cancellation_type type) {
            asio::post(strand, [shared, type] {
              if (!shared->done) shared->signal.emit(type);
            });
          });
        }
        auto resume = asio::get_associated_executor(handler);
        auto finish = [shared, resume, handler = std::move(handler)](std::exception_ptr failure,
                                                                     auto&&... value) mutable {
          shared->done = true;
          asio::post(resume, [handler = std::move(handler), failure,
                              ... value = std::move(value)]() mutable {
            std::move(handler)(failure, std::move(value)...);
          });
        };
        asio::co_spawn(strand, std::move(op),
                       asio::bind_cancellation_slot(shared->signal.slot(), std::move(finish)));
      },
      use_awaitable, std::move(op));
}

// The runtime's own executor beneath `executor`, however many strands wrap it. A strand made over
// a strand runs nothing in parallel with the outer one: connections and flows that are meant to
// run apart take their strands from this.
inline asio::any_io_executor runtime_executor(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return runtime_executor(strand->get_inner_executor());
  }
  return executor;
}

// `op` run on a new strand of the runtime beneath the awaiting coroutine's executor. For code that races operations
// against each other (`a || b`, first_ready): with Asio 1.81 the cancellation of a loser can run
// on another thread while that loser is finishing and touch its freed state; on one strand the two
// never overlap.
template <class T>
awaitable<T> on_new_strand(awaitable<T> op) {
  auto strand = asio::make_strand(runtime_executor(co_await asio::this_coro::executor));
  co_return co_await on_strand(strand, std::move(op));
}

}  // namespace tervol::core
