// When the signalling listener's task is destroyed while connections are open (its loop never
// returned, so only its state's destructor stops the server), their entries in the shared state,
// which others may hold on, are let go: their queues refer to the listener's hub, which goes
// with it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "running_server.hpp"

namespace tervol::server {
namespace {

TEST(SignallingListenerEnd, LetsGoOfItsConnections) {
  ServerHandle kept;
  int open_socket = -1;
  {
    RunningServer server;
    auto host = server.client();
    host->text(true);
    host->write(asio::buffer(std::string(R"({"t":"register"})")));
    boost::beast::flat_buffer buffer;
    host->read(buffer);  // registered: the connection and its host ID are in the state
    kept = server.state_;
    // The socket stays open past the server, so its session cannot end on its own first.
    open_socket = host->next_layer().release();
  }
  {
    std::lock_guard lock(kept->mutex);
    EXPECT_TRUE(kept->state.connections.empty());
    EXPECT_TRUE(kept->state.hosts.empty());
  }
  kept.reset();
  ::close(open_socket);
}

}  // namespace
}  // namespace tervol::server
