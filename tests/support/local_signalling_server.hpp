#pragma once
// The real signalling server on 127.0.0.1, on a port the system picks, served on a thread of its
// own. It is bound before the thread starts, so clients may connect as soon as it is made.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "server/server_state.hpp"
#include "server/signalling_server.hpp"

namespace tervol::test {

class LocalSignallingServer {
 public:
  explicit LocalSignallingServer(server::ServerHandle state = server::new_server_handle())
      : state_(std::move(state)) {
    std::optional<core::Result<server::SignallingListener>> bound;
    asio::co_spawn(
        io_,
        [&bound]() -> awaitable<void> {
          bound.emplace(co_await server::bind_signalling_server("127.0.0.1:0"));
        },
        asio::detached);
    io_.run();
    io_.restart();
    if (!bound || !*bound) {
      ADD_FAILURE() << "the signalling server did not bind: " << (bound ? bound->error().text() : "");
      return;
    }
    port_ = (*bound)->local_endpoint().port();
    asio::co_spawn(io_, server::serve_signalling(std::move(**bound), "127.0.0.1:0", state_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LocalSignallingServer() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    // A stopped context does not run its sessions' clean-up, so the state still holds their
    // outgoing queues, and each queue's parked writer resumes on this context when the queue
    // closes. Close them now, while the context exists: the writers are then destroyed with it,
    // instead of resuming on a freed context when the state (which a caller may share) goes.
    decltype(state_->state.connections) connections;
    {
      std::lock_guard lock(state_->mutex);
      connections.swap(state_->state.connections);
    }
  }
  LocalSignallingServer(const LocalSignallingServer&) = delete;
  LocalSignallingServer& operator=(const LocalSignallingServer&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] const server::ServerHandle& state() const { return state_; }

 private:
  server::ServerHandle state_;
  asio::io_context io_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace tervol::test
