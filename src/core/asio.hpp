#pragma once
// The async runtime: Boost.Asio with C++20 coroutines. One alias so code says asio::.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tervol {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
}  // namespace tervol
