#pragma once
// Waits shared by the two session flows.

#include <boost/system/system_error.hpp>
#include <optional>
#include <utility>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "signalling/signalling.hpp"

namespace tervol::session {

// `op`, unless `stop` is (or gets) notified first: then nothing, and `op` is cancelled.
template <class T>
awaitable<std::optional<T>> until_stopped(awaitable<T> op, core::StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || stop.wait());
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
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
