#include "core/runtime.hpp"

#include <algorithm>
#include <exception>

#include "core/async.hpp"
#include "core/workers.hpp"

namespace tervol::core {

namespace {
unsigned thread_count() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(Caller caller) : io_(static_cast<int>(thread_count())) {
  work_.emplace(io_.get_executor());
  const unsigned own = caller == Caller::joins ? thread_count() - 1 : thread_count();
  try {
    for (unsigned i = 0; i < own; ++i) threads_.emplace_back([this] { io_.run(); });
  } catch (...) {
    shut_down();
    throw;
  }
}

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // The pool first: work under way there may still start a worker.
  detail::join_blocking_pool();
  Workers::process().shut_down();
}

void Runtime::block_on(awaitable<void> task) {
  std::exception_ptr failure;
  // On a strand: awaitable operators (a || b) cancel the losing branch from the winner's
  // thread, which races unless the whole coroutine runs on one strand.
  asio::co_spawn(asio::make_strand(io_), std::move(task), [&](std::exception_ptr e) {
    failure = e;
    io_.stop();
  });
  io_.run();
  // run() also returns if another thread stopped the context; only a finished task counts.
  shut_down();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tervol::core
