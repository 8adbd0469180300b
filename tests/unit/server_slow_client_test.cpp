// A client that stops reading while its peer floods it with relayed signals, against the real
// server in-process: the server drops it once its outgoing queue is full, says so once, and never
// holds more for it than the queue's bound.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "running_server.hpp"
#include "server/signalling_session.hpp"

namespace tervol::server {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string read_text(RunningServer::Client& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SlowClient, IsDroppedOnceItsQueueIsFull) {
  RunningServer server;
  // A small receive window: the kernel takes little of the flood before the server's queue does.
  auto host = server.client([](tcp::socket& s) { s.set_option(tcp::socket::receive_buffer_size(4096)); });
  host->text(true);
  host->write(asio::buffer(std::string(R"({"t":"register"})")));
  const auto id = core::parse_json(read_text(*host))->at("id").get<std::string>();
  // From here on the host reads nothing.

  std::uint64_t host_conn = 0;
  SessionSender watched;  // a sending end of the host's queue, to read its accounting
  {
    std::lock_guard lock(server.state_->mutex);
    host_conn = server.state_->state.hosts.at(id).conn;
    watched = server.state_->state.connections.at(host_conn).queue;
  }
  auto host_present = [&] {
    std::lock_guard lock(server.state_->mutex);
    return server.state_->state.connections.contains(host_conn);
  };

  const std::string connect = R"({"t":"connect","id":")" + id + R"("})";
  // Controllers send through a small window too: each write then waits for the hub to take the
  // signal, so the flood is paced by the server and does not leave it a backlog of many MiB in
  // socket buffers to work through after the host is gone.
  auto small_send = [](tcp::socket& s) { s.set_option(tcp::socket::send_buffer_size(4096)); };
  auto make_controller = [&] {
    auto controller = server.client(small_send);
    controller->text(true);
    controller->write(asio::buffer(connect));
    // "connected", or "ID no encontrado" once the host has been dropped meanwhile.
    (void)read_text(*controller);
    return controller;
  };
  auto controller = server.client(small_send);
  controller->text(true);
  controller->write(asio::buffer(connect));
  ASSERT_EQ(core::parse_json(read_text(*controller))->at("t"), "connected");

  testing::internal::CaptureStderr();
  const std::string signal = R"({"t":"signal","data":")" + std::string(64 * 1024, 's') + R"("})";
  // The hub takes ten signals per controller connection, so the flood comes from one controller
  // after another. A thousand signals are far more than the queue and the socket buffers hold.
  bool present = true;
  for (int i = 0; i < 1000 && present; ++i) {
    if (i > 0 && i % static_cast<int>(max_controller_signals) == 0) controller = make_controller();
    controller->write(asio::buffer(signal));
    present = host_present();
  }
  // The server may still be working through what was sent.
  for (int i = 0; i < 2000 && present; ++i) {
    std::this_thread::sleep_for(10ms);
    present = host_present();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(present) << "the host that stopped reading is still connected";

  const auto load = watched.load();
  EXPECT_TRUE(load.overflowed);
  EXPECT_EQ(load.items, 0u);  // what was queued has been let go
  EXPECT_EQ(load.bytes, 0u);
  EXPECT_LE(load.most_bytes, session_queue_bytes);
  EXPECT_LE(load.most_items, session_queue_items);
  // It was the byte bound that acted: the queue was within one relayed signal of it.
  EXPECT_GT(load.most_bytes + 2 * signal.size(), session_queue_bytes);
  EXPECT_EQ(count_of(log, "[servidor] conexión " + std::to_string(host_conn) + ": "), 1u) << log;
  EXPECT_EQ(count_of(log, "cola de salida llena"), 1u) << log;

  // The controller is still served: the host's ID is gone with it.
  controller->write(asio::buffer(connect));
  EXPECT_EQ(read_text(*controller), R"({"msg":"ID no encontrado","t":"error"})");

  // Nothing is left behind once the controller leaves too.
  controller->close(beast::websocket::close_code::normal);
  bool empty = false;
  std::string left;
  for (int i = 0; i < 1000 && !empty; ++i) {
    {
      std::lock_guard lock(server.state_->mutex);
      empty = server.state_->state.connections.empty() && server.state_->state.hosts.empty();
      left.clear();
      for (const auto& [conn, entry] : server.state_->state.connections) left += " " + std::to_string(conn);
    }
    if (!empty) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(empty) << "connections left:" << left << " (the host was " << host_conn << ")";
}

}  // namespace
}  // namespace tervol::server
