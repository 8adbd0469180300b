// The kick path end to end in one process: a real listener, a real WebSocket client, and
// kick_host called under the state mutex as the admin dashboard will.

#include <gtest/gtest.h>

#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/json.hpp"
#include "support/local_signalling_server.hpp"

namespace tervol::server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;


class RunningServer {
 public:
  std::unique_ptr<websocket::stream<tcp::socket>> client() {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(client_io_);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), server_.port()});
    ws->handshake("127.0.0.1", "/ws");
    return ws;
  }

  ServerHandle state_ = new_server_handle();

 private:
  test::LocalSignallingServer server_{state_};
  asio::io_context client_io_;
};

TEST(KickHost, ClientReceivesACloseMessageWithoutStatus) {
  RunningServer server;
  auto host = server.client();
  host->text(true);
  host->write(asio::buffer(std::string(R"({"t":"register"})")));
  beast::flat_buffer buffer;
  host->read(buffer);
  auto id = core::parse_json(beast::buffers_to_string(buffer.data()))->at("id").get<std::string>();

  {
    std::lock_guard lock(server.state_->mutex);
    ASSERT_TRUE(kick_host(server.state_->state, id));
    EXPECT_FALSE(kick_host(server.state_->state, id));
  }
  buffer.consume(buffer.size());
  boost::system::error_code ec;
  host->read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(host->reason().code, websocket::close_code::none);

  std::lock_guard lock(server.state_->mutex);
  EXPECT_TRUE(server.state_->state.hosts.empty());
  EXPECT_TRUE(server.state_->state.connections.empty());
}

}  // namespace
}  // namespace tervol::server
