#pragma once
// The thread that serves every signalling WebSocket connection, with a reactor of its own. A
// relayed signal is read, handed to the other connection's writer and written on this one
// thread: on the runtime's shared reactor each relay woke other threads (about ten context
// switches per signal), and on a busy machine waiting for those threads to be scheduled was
// what made a relayed signal's slow tail. Signalling is light, so one thread carries a hub of
// many thousands of connections; the HTTP requests of the signalling port stay on the runtime.

#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::server {

class HubReactor {
 public:
  // Starts the thread; throws std::system_error when the system refuses one.
  HubReactor();
  // Stops and joins the thread; connections still open are ended with its reactor. Never from
  // the hub's own thread: whoever owns the reactor runs elsewhere (the signalling listener).
  ~HubReactor();
  // The same stop, without letting the reactor go yet: its tasks stay suspended and what they
  // park on can still be completed onto it (idempotent; same rule about the thread).
  void stop();
  HubReactor(const HubReactor&) = delete;
  HubReactor& operator=(const HubReactor&) = delete;

  // The same connection on the hub's reactor, with a strand of its own there (any thread).
  [[nodiscard]] core::Result<asio::ip::tcp::socket> adopt(asio::ip::tcp::socket socket);

 private:
  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace tervol::server
