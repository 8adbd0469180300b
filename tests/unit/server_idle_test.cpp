// A signalling WebSocket that its client leaves silent is closed after the idle limit; a client's
// own pings keep it open, as a host's keep-alive does.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "running_server.hpp"

namespace tervol::server {
namespace {

namespace beast = boost::beast;
using namespace std::chrono_literals;

ConnectionLimits short_idle() {
  ConnectionLimits limits;
  limits.websocket_idle = 300ms;
  return limits;
}

bool connection_present(RunningServer& server) {
  std::lock_guard lock(server.state_->mutex);
  return !server.state_->state.connections.empty();
}

TEST(IdleWebSocket, SilentClientIsClosed) {
  RunningServer server(short_idle());
  testing::internal::CaptureStderr();
  auto client = server.client();
  // The read ends when the server closes; should it not, the connection's leaving the server's
  // table (bounded wait) or 10 s end it from this side.
  std::thread bound([&] {
    for (int i = 0; i < 1000 && (i < 10 || connection_present(server)); ++i) std::this_thread::sleep_for(10ms);
    beast::error_code ignored;
    client->next_layer().shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
  });
  beast::flat_buffer buffer;
  beast::error_code ec;
  client->read(buffer, ec);
  bound.join();
  EXPECT_TRUE(ec);
  EXPECT_FALSE(connection_present(server));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("sin actividad; conexión cerrada"), std::string::npos);
}

TEST(IdleWebSocket, ClientPingsKeepItOpen) {
  RunningServer server(short_idle());
  auto client = server.client();
  // Pings well within the limit, for several times the limit.
  for (int i = 0; i < 12; ++i) {
    client->ping({});
    std::this_thread::sleep_for(100ms);
  }
  client->text(true);
  client->write(asio::buffer(std::string(R"({"t":"register"})")));
  beast::flat_buffer buffer;
  client->read(buffer);
  EXPECT_NE(beast::buffers_to_string(buffer.data()).find("registered"), std::string::npos);
}

}  // namespace
}  // namespace tervol::server
