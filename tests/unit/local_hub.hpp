#pragma once
// The real signalling hub on a loopback port of its own, run on a thread of its own; it accepts
// connections once built.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/asio.hpp"
#include "server/server_state.hpp"
#include "server/signalling_server.hpp"

namespace tervol::test {

class LocalHub {
 public:
  LocalHub() {
    using tcp = asio::ip::tcp;
    {
      // A port that was free a moment ago; the hub binds it by number.
      asio::io_context probe;
      tcp::acceptor acceptor(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port_ = acceptor.local_endpoint().port();
    }
    asio::co_spawn(io_,
                   server::run_signalling_server("127.0.0.1:" + std::to_string(port_),
                                                 server::new_server_handle()),
                   asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    EXPECT_TRUE(wait_listening()) << "the hub does not listen";
  }
  ~LocalHub() {
    io_.stop();
    thread_.join();
  }
  LocalHub(const LocalHub&) = delete;
  LocalHub& operator=(const LocalHub&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

 private:
  // The hub binds on its own thread: a refused connection means not yet.
  bool wait_listening() const {
    using namespace std::chrono_literals;
    asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  asio::io_context io_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace tervol::test
