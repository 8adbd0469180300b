#pragma once
// The signalling server in-process on a loopback port of its own, served by one thread, with its
// state at hand, and plain Beast WebSocket clients for it.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "server/signalling_server.hpp"

namespace tervol::server {

class RunningServer {
 public:
  using Client = boost::beast::websocket::stream<asio::ip::tcp::socket>;

  explicit RunningServer(ConnectionLimits limits = {}) : port_(free_loopback_port()) {
    asio::co_spawn(io_, serve_on_port(port_, state_, limits),
                   asio::bind_cancellation_slot(cancel_.slot(), [this](const std::exception_ptr&) { served_.set_value(); }));
    thread_ = std::thread([this] { io_.run(); });
  }

  // Cancels the listener's accept loop, as the serve mode's join does, and waits until the
  // server has stopped; false when it has not within a generous bound. Again: nothing to do.
  bool stop() {
    if (!stopping_) {
      stopping_ = true;
      asio::post(io_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    }
    return served_future_.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  ~RunningServer() {
    io_.stop();
    thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // A connected client (blocking calls, on an io_context of the test's own). `prepare` sees the
  // socket before it connects.
  template <class Prepare>
  std::unique_ptr<Client> client(Prepare prepare) {
    auto ws = std::make_unique<Client>(client_io_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      boost::system::error_code ec;
      ws->next_layer().open(asio::ip::tcp::v4());
      prepare(ws->next_layer());
      ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) break;
      ws->next_layer().close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ws->handshake("127.0.0.1", "/ws");
    return ws;
  }
  std::unique_ptr<Client> client() {
    return client([](asio::ip::tcp::socket&) {});
  }

 private:
  static awaitable<void> serve_on_port(unsigned short port, ServerHandle state, ConnectionLimits limits) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    auto listener = co_await bind_signalling_server(listen);
    if (listener) {
      (void)co_await serve_signalling(std::move(*listener), listen, std::move(state),
                                      std::string(default_downloads_dir), limits);
    }
  }

  static unsigned short free_loopback_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
  }

  unsigned short port_;
  // Before the io_context: the cancellation slot and the completion outlive its operations.
  asio::cancellation_signal cancel_;
  std::promise<void> served_;
  std::future<void> served_future_ = served_.get_future();
  bool stopping_ = false;
  asio::io_context io_;
  asio::io_context client_io_;

 public:
  // Declared after the io_context, so it is let go first: a connection's queue, held by the
  // state, must not outlive the context that its parked writer resumes on.
  ServerHandle state_ = new_server_handle();

 private:
  std::thread thread_;
};

}  // namespace tervol::server
