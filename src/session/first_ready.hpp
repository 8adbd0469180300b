#pragma once
// Waiting for the first of several event sources without losing any event.
//
// `a || b` keeps only the winner: a second source that completes while it is being cancelled
// (a queue item taken, a single-permit wake consumed) is thrown away. first_ready hands back
// every source that completed, the winner first, so the caller can act on all of them.
// The sources are started in a rotating order that begins at a random one, so that when several
// are ready at once none of them can starve the others.

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <tuple>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/crypto.hpp"

namespace tervol::session {

// Every source must end by returning its event or by throwing operation_aborted when
// cancelled. Any other exception of a completed source is rethrown. Event must be default
// constructible (a std::variant starting with std::monostate, for example).
template <class Event>
awaitable<std::vector<Event>> first_ready(std::vector<awaitable<Event>> sources) {
  std::vector<Event> ready;
  if (sources.empty()) co_return ready;
  auto ex = co_await asio::this_coro::executor;
  const std::size_t n = sources.size();
  const std::size_t start = static_cast<std::size_t>(core::random_below(n));

  using Op = decltype(asio::co_spawn(ex, std::move(sources.front()), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ops.push_back(asio::co_spawn(ex, std::move(sources[(start + i) % n]), asio::deferred));
  }
  auto [order, failures, events] =
      co_await asio::experimental::make_parallel_group(std::move(ops))
          .async_wait(asio::experimental::wait_for_one(), use_awaitable);

  for (std::size_t index : order) {
    if (!failures[index]) {
      ready.push_back(std::move(events[index]));
      continue;
    }
    try {
      std::rethrow_exception(failures[index]);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) throw;
    }
  }
  co_return ready;
}

}  // namespace tervol::session
