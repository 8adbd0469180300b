#pragma once
// The program's multi-threaded async runtime: one io_context run by one thread per logical
// processor (the thread that calls block_on included).

#include <optional>
#include <thread>
#include <vector>

#include "core/asio.hpp"

namespace tervol::core {

class Runtime {
 public:
  // Throws std::system_error when the OS refuses the reactor or a thread.
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }

  // Runs `task` to its end with the calling thread taking part; rethrows what escapes it.
  void block_on(awaitable<void> task);

 private:
  void shut_down();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace tervol::core
