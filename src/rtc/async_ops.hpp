#pragma once
// Coroutine forms of the peer connection's callback operations. Each resumes the awaiting
// coroutine on its own executor (never on a stack thread) and honours per-operation
// cancellation (a timer raced with `||` ends the wait); a cancelled operation gives the
// "cancelled" value and the stack's late answer is dropped.
//
// These are plain functions returning the awaitable, not coroutines, so the lambdas that copy
// into their captures are never built inside a co_await (see core/asio.hpp).

#include <mutex>
#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::rtc {
namespace detail {

// Awaits `start(complete)`, where the stack calls `complete(value)` once from any thread.
template <class T, class Start>
awaitable<T> await_callback(Start start, T cancelled) {
  return asio::async_initiate<decltype(use_awaitable), void(T)>(
      [start = std::move(start), cancelled = std::move(cancelled)](auto handler) mutable {
        using Handler = decltype(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        using Work = decltype(asio::make_work_guard(executor));
        // The handler and the work count go together: whichever completion comes first takes
        // both, so a stack answer that arrives after a cancellation holds nothing up.
        struct State {
          std::mutex mu;
          std::optional<Handler> handler;
          std::optional<Work> work;
        };
        auto state = std::make_shared<State>();
        state->handler.emplace(std::move(handler));
        state->work.emplace(asio::make_work_guard(executor));
        auto complete = [state, executor, slot](T value) mutable {
          std::unique_lock lock(state->mu);
          if (!state->handler) return;
          auto h = std::move(*state->handler);
          state->handler.reset();
          auto work = std::move(*state->work);
          state->work.reset();
          lock.unlock();
          asio::post(executor, [h = std::move(h), value = std::move(value), slot]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(h)(std::move(value));
          });
        };
        if (slot.is_connected()) {
          slot.assign([complete, cancelled](asio::cancellation_type) mutable {
            complete(std::move(cancelled));
          });
        }
        start(std::move(complete));
      },
      use_awaitable);
}

}  // namespace detail

inline core::Error cancelled_error() { return core::Error("operación cancelada"); }

inline awaitable<core::Result<SessionDescription>> async_create_offer(PeerConnectionPtr pc) {
  return detail::await_callback<core::Result<SessionDescription>>(
      [pc](auto complete) { pc->create_offer(std::move(complete)); },
      core::Result<SessionDescription>(cancelled_error()));
}

inline awaitable<core::Result<SessionDescription>> async_create_answer(PeerConnectionPtr pc) {
  return detail::await_callback<core::Result<SessionDescription>>(
      [pc](auto complete) { pc->create_answer(std::move(complete)); },
      core::Result<SessionDescription>(cancelled_error()));
}

inline awaitable<core::Status> async_set_local_description(PeerConnectionPtr pc,
                                                           SessionDescription description) {
  return detail::await_callback<core::Status>(
      [pc, description = std::move(description)](auto complete) mutable {
        pc->set_local_description(std::move(description), std::move(complete));
      },
      core::Status(cancelled_error()));
}

inline awaitable<core::Status> async_set_remote_description(PeerConnectionPtr pc,
                                                            SessionDescription description) {
  return detail::await_callback<core::Status>(
      [pc, description = std::move(description)](auto complete) mutable {
        pc->set_remote_description(std::move(description), std::move(complete));
      },
      core::Status(cancelled_error()));
}

// Resumes when gathering has completed or the connection has closed (then local_description()
// is empty): true; false when the wait was cancelled.
inline awaitable<bool> async_gathering_complete(PeerConnectionPtr pc) {
  return detail::await_callback<bool>(
      [pc](auto complete) { pc->on_gathering_complete([complete]() mutable { complete(true); }); },
      false);
}

// Closes the connection and resumes once the stack has been released: true; false when the
// wait was cancelled (the close goes on regardless).
inline awaitable<bool> async_close(PeerConnectionPtr pc) {
  return detail::await_callback<bool>(
      [pc](auto complete) { pc->close([complete]() mutable { complete(true); }); }, false);
}

}  // namespace tervol::rtc
