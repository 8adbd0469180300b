#pragma once
// The async runtime: Boost.Asio with C++20 coroutines. One alias so code says asio::.
//
// The coroutine rule (g++ 12): a full-expression holding a co_await must not build a temporary by
// aggregate initialisation (`f(Agg{s})`, `f({s})`, also `f(Agg(s))`: write aggregates in braces),
// nor a lambda that copies into its captures (`[s]`, `[s = std::move(x)]`, `[=]`), nor a `?:` that
// yields a class temporary (`f(c ? T(a) : T(b))`). g++ 12 destroys these twice: a double free when
// they own memory. Build such a value in a named local first. Safe: a class with constructors
// (braces or not), a call's result, a lambda capturing by reference or `this`, a co_await's result
// as an argument. tests/source/await_temporaries.py checks src/ for the braced, lambda and ?: forms.

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tervol {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
}  // namespace tervol
