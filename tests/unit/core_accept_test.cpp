// The one accept loop of the program's listeners: what it hands over, and how it ends.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/tcp_listen.hpp"

namespace accept_test {

using namespace tervol;
using tcp = asio::ip::tcp;

tcp::acceptor loopback_listener(asio::io_context& io) {
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return listener;
}

TEST(AcceptConnections, HandsEachConnectionOverOnAStrandOfItsOwnAndEndsWhenTheListenerCloses) {
  asio::io_context io;
  auto listener = loopback_listener(io);
  const auto port = listener.local_endpoint().port();
  std::vector<tcp::socket> accepted;
  std::optional<core::Status> ended;
  asio::co_spawn(io, core::accept_connections(listener, [&](tcp::socket socket) {
    accepted.push_back(std::move(socket));
    // Closed while the next accept waits, as a listener that is shut down is.
    if (accepted.size() == 3) asio::post(io, [&] { listener.close(); });
  }), [&](std::exception_ptr, core::Status status) { ended = std::move(status); });
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(io);
    clients.back().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->ok()) << ended->error().text();
  ASSERT_EQ(accepted.size(), 3u);
  for (auto& socket : accepted) {
    auto* strand = socket.get_executor().target<asio::strand<asio::any_io_executor>>();
    ASSERT_NE(strand, nullptr);
    EXPECT_TRUE(strand->get_inner_executor() == asio::any_io_executor(io.get_executor()));
  }
  // Three strands: no connection waits for another's handlers.
  for (std::size_t i = 0; i + 1 < accepted.size(); ++i) {
    EXPECT_FALSE(*accepted[i].get_executor().target<asio::strand<asio::any_io_executor>>() ==
                 *accepted[i + 1].get_executor().target<asio::strand<asio::any_io_executor>>());
  }
}

TEST(AcceptConnections, ABrokenListenerEndsTheLoopWithItsErrorInsteadOfRetrying) {
  asio::io_context io;
  // Open and bound but not listening: every accept fails at once with "invalid argument".
  tcp::acceptor listener(io);
  listener.open(tcp::v4());
  listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  int handed = 0;
  std::optional<core::Status> ended;
  asio::co_spawn(io, core::accept_connections(listener, [&](tcp::socket) { ++handed; }),
                 [&](std::exception_ptr, core::Status status) { ended = std::move(status); });
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(ended->ok());
  EXPECT_FALSE(ended->error().text().empty());
  EXPECT_EQ(handed, 0);
}

}  // namespace accept_test
