// The signalling server's stop, against the real server in-process: when its listener ends, every
// open connection is closed and runs its own clean-up before the hub's thread goes, also one whose
// client stopped reading mid-write; a second stop does nothing. And the hub's stop on its own.

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "running_server.hpp"
#include "server/hub_reactor.hpp"
#include "server/signalling_session.hpp"

namespace tervol::server {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string read_stop_text(RunningServer::Client& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

// Whether the client sees its connection end: a read fails instead of waiting.
bool sees_the_end(RunningServer::Client& ws) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws.read(buffer, ec);
  return static_cast<bool>(ec);
}

std::string registered_host(RunningServer::Client& host) {
  host.text(true);
  host.write(asio::buffer(std::string(R"({"t":"register"})")));
  return core::parse_json(read_stop_text(host))->at("id").get<std::string>();
}

void expect_nothing_left(const ServerHandle& state) {
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->state.connections.empty());
  EXPECT_TRUE(state->state.hosts.empty());
}

TEST(SignallingServerStop, EndsOpenConnectionsThroughTheirOwnCleanUp) {
  RunningServer server;
  auto host = server.client();
  const auto id = registered_host(*host);
  auto controller = server.client();
  controller->text(true);
  controller->write(asio::buffer(R"({"t":"connect","id":")" + id + R"("})"));
  ASSERT_EQ(core::parse_json(read_stop_text(*controller))->at("t"), "connected");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(server.stop());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sees_the_end(*host));
  EXPECT_TRUE(sees_the_end(*controller));
  expect_nothing_left(server.state_);
  // Ended by the stop, not failed: no connection reports an error, none was left to the fallback.
  EXPECT_EQ(log.find("[servidor] conexión"), std::string::npos) << log;
  EXPECT_EQ(log.find("no terminaron a tiempo"), std::string::npos) << log;
  // The host's ID is free again.
  std::lock_guard lock(server.state_->mutex);
  EXPECT_FALSE(server.state_->state.hosts.contains(id));
}

TEST(SignallingServerStop, ASecondStopDoesNothing) {
  RunningServer server;
  auto host = server.client();
  (void)registered_host(*host);
  ASSERT_TRUE(server.stop());
  ASSERT_TRUE(server.stop());
  EXPECT_TRUE(sees_the_end(*host));
  expect_nothing_left(server.state_);
}

TEST(SignallingServerStop, EndsAConnectionWhoseWriteCannotFinish) {
  RunningServer server;
  // A small receive window, and the host reads nothing after registering: the hub's write to it
  // stalls and the rest waits in its queue.
  auto host = server.client([](tcp::socket& s) { s.set_option(tcp::socket::receive_buffer_size(4096)); });
  const auto id = registered_host(*host);
  SessionSender watched;
  {
    std::lock_guard lock(server.state_->mutex);
    watched = server.state_->state.connections.at(server.state_->state.hosts.at(id).conn).queue;
  }
  const std::string connect = R"({"t":"connect","id":")" + id + R"("})";
  const std::string signal = R"({"t":"signal","data":")" + std::string(64 * 1024, 's') + R"("})";
  // Controllers send through a small window, so the hub is never far behind what they wrote, and
  // each signal is given a moment to reach the host's queue: the flood stops before the queue
  // fills up (which would drop the host).
  auto small_send = [](tcp::socket& s) { s.set_option(tcp::socket::send_buffer_size(4096)); };
  auto queued = [&] { return watched.load().items >= 2; };
  std::unique_ptr<RunningServer::Client> controller;
  for (int i = 0; i < 200 && !queued(); ++i) {
    if (i % static_cast<int>(max_controller_signals) == 0) {
      controller = server.client(small_send);
      controller->text(true);
      controller->write(asio::buffer(connect));
      ASSERT_EQ(core::parse_json(read_stop_text(*controller))->at("t"), "connected");
    }
    controller->write(asio::buffer(signal));
    for (int wait = 0; wait < 50 && !queued(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(watched.load().overflowed);
  ASSERT_TRUE(queued()) << "the host's writer never stalled";
  watched = SessionSender();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(server.stop());
  const std::string log = testing::internal::GetCapturedStderr();
  // Every connection ended within the stop's wait, through its own clean-up.
  EXPECT_EQ(log.find("no terminaron a tiempo"), std::string::npos) << log;
  expect_nothing_left(server.state_);
}

TEST(HubReactorStop, NeedsNothingStartedAndIsIdempotent) {
  HubReactor hub;
  EXPECT_TRUE(hub.stop().empty());
  EXPECT_TRUE(hub.stop().empty());
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket socket(io);
  socket.connect(listener.local_endpoint());
  EXPECT_FALSE(hub.adopt(std::move(socket), 1)) << "a stopped hub adopts no more";
}

TEST(HubReactorStop, GivesUpOnAConnectionThatDoesNotEndAndSaysWhich) {
  HubReactor hub;
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket socket(io);
  socket.connect(listener.local_endpoint());
  auto adopted = hub.adopt(std::move(socket), 7);
  ASSERT_TRUE(adopted);
  bool told = false;
  adopted->member.on_stop([&told] { told = true; });  // told, but its place is held on
  EXPECT_EQ(hub.stop(std::chrono::milliseconds(1)), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(told);
  EXPECT_TRUE(hub.stop().empty());
}

}  // namespace
}  // namespace tervol::server
