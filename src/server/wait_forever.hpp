#pragma once
// A task that never finishes by itself; cancelling it (for example through `||`) ends it.

#include <boost/asio/steady_timer.hpp>

#include "core/asio.hpp"

namespace tervol::server {

inline awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

}  // namespace tervol::server
