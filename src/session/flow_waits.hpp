#pragma once
// Waits shared by the two session flows.

#include <boost/system/system_error.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "signalling/signalling.hpp"

namespace tervol::session {

// One step of a flow that its stop signal may cut short: the step's value, or how the flow ends
// there. A flow told to stop ends with success; a step that failed ends it with its error. So
// each step reads
//   auto opened = co_await until_stopped(open(...), stop);
//   if (!opened) co_return opened.outcome();
template <class T>
class [[nodiscard]] FlowStep {
 public:
  FlowStep(core::Result<T> result) : result_(std::move(result)) {}  // NOLINT: implicit by design
  [[nodiscard]] static FlowStep stopped_step() { return FlowStep(); }

  // The step gave its value: the flow goes on.
  explicit operator bool() const { return result_ && result_->ok(); }
  [[nodiscard]] bool stopped() const { return !result_; }
  // Only when the step failed.
  [[nodiscard]] const core::Error& error() const { return result_->error(); }
  // Only when the step gave its value.
  template <class U = T>
    requires(!std::is_void_v<U>)
  [[nodiscard]] U&& value() && {
    return std::move(*result_).value();
  }
  // How the flow ends here: the step's error when it failed, else success.
  [[nodiscard]] core::Status outcome() const {
    if (!result_ || result_->ok()) return core::Status{};
    return result_->error();
  }

 private:
  FlowStep() = default;
  std::optional<core::Result<T>> result_;  // none: stopped
};

// `op`, unless `stop` is (or gets) notified first: then the step is stopped and `op` cancelled.
template <class T>
awaitable<FlowStep<T>> until_stopped(awaitable<core::Result<T>> op, core::StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || stop.wait());
  if (outcome.index() != 0) co_return FlowStep<T>::stopped_step();
  co_return FlowStep<T>(std::get<0>(std::move(outcome)));
}

// As until_stopped, and `op` is also given `limit`, counted from the await: past it, it is
// cancelled and the step fails with `late`.
template <class T>
awaitable<FlowStep<T>> within(awaitable<core::Result<T>> op, core::StopSignal stop,
                              std::chrono::milliseconds limit, const char* late) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || stop.wait() || timer.async_wait(use_awaitable));
  if (outcome.index() == 1) co_return FlowStep<T>::stopped_step();
  if (outcome.index() == 2) co_return FlowStep<T>(core::Error(late));
  co_return FlowStep<T>(std::get<0>(std::move(outcome)));
}

// The reader's next frame, as a source for first_ready: a wait that was cancelled ends with
// operation_aborted instead of a frame (the reader keeps an unread frame for the next call).
inline awaitable<signalling::SignalFrame> next_frame(signalling::SignallingReader& reader) {
  signalling::SignalFrame frame = co_await reader.next();
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none && frame.kind == signalling::SignalFrameKind::end &&
      frame.data.empty()) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return frame;
}

}  // namespace tervol::session
