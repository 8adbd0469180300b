#include "server/websocket_connection.hpp"

#include <array>
#include <memory>
#include <mutex>

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "core/console.hpp"
#include "core/spawn.hpp"
#include "server/signalling_session.hpp"

namespace tervol::server {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using WsStream = websocket::stream<asio::ip::tcp::socket>;

constexpr std::size_t max_message_bytes = 262144;
constexpr std::size_t write_buffer_bytes = 131072;
constexpr std::size_t first_read_bytes = 256;
constexpr std::size_t more_read_bytes = 16384;
constexpr std::size_t idle_message_bytes = 4096;

// The HTTP front has already decided on the upgrade, without examining the key's form or the
// version header. The WebSocket layer insists on both, so it is handed a request that passes
// its checks and the response gets the accept value of the real key.
const http::request<http::string_body>& canned_upgrade_request() {
  static const auto request = [] {
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, "tervol-link");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(http::field::sec_websocket_version, "13");
    return req;
  }();
  return request;
}

void report(std::uint64_t conn, const std::string& text) {
  core::print_err("[servidor] conexión " + std::to_string(conn) + ": " + text);
}

// Closing the socket ends the handshake, the session's read and the writer's pending send (which
// never finishes for a client that stopped reading); the normal clean-up follows.
void close_socket(const std::weak_ptr<WsStream>& weak) {
  if (auto stream = weak.lock()) {
    beast::error_code ignored;
    beast::get_lowest_layer(*stream).close(ignored);
  }
}

// Sends the queue in push order until it is closed and empty (or has overflowed), a send fails,
// or a close message has gone out (whatever is queued after it is not sent). Holds the
// connection's place on the hub until it ends.
awaitable<void> run_session_writer(SessionReceiver queue, std::shared_ptr<WsStream> ws, HubMember /*place*/) {
  while (auto message = co_await queue.recv()) {
    beast::error_code ec;
    if (message->kind == OutMessage::Kind::close) {
      const websocket::close_reason no_reason{};  // named: see core/asio.hpp
      co_await ws->async_close(no_reason, asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    ws->text(true);
    co_await ws->async_write(asio::buffer(message->text), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

// A client whose queue fills up is dropped by closing its socket. The overflow happens on the
// thread of whichever connection pushed; the close goes to this one's strand.
void drop_when_overflowed(SessionReceiver& queue, const std::shared_ptr<WsStream>& ws) {
  queue.on_overflow([strand = ws->get_executor(), weak = std::weak_ptr<WsStream>(ws)] {
    asio::post(strand, [weak] { close_socket(weak); });
  });
}

// The hub's stop ends the connection the same way, from the stopping thread; `stopped` (read on
// the strand) says the errors that follow are not news.
void end_with_the_hub(const HubMember& member, const std::shared_ptr<WsStream>& ws, std::shared_ptr<bool> stopped) {
  member.on_stop([strand = ws->get_executor(), weak = std::weak_ptr<WsStream>(ws), stopped = std::move(stopped)] {
    asio::post(strand, [weak, stopped] {
      *stopped = true;
      close_socket(weak);
    });
  });
}

// When the client last sent anything. Pongs are not asked for and answering the client's pings
// is the WebSocket layer's business, so only the client's own traffic counts: a connection that
// nobody uses cannot keep its descriptor by answering pings.
struct IdleWatch {
  using Clock = std::chrono::steady_clock;
  explicit IdleWatch(const asio::any_io_executor& executor) : timer(executor) {}
  void touch() { last = Clock::now(); }
  Clock::time_point last = Clock::now();
  asio::steady_timer timer;
  bool ended = false;
  bool fired = false;
};

// On the connection's strand: closes the socket once the client has been silent for `limit`.
awaitable<void> watch_idle(std::shared_ptr<IdleWatch> watch, std::weak_ptr<WsStream> weak,
                           std::chrono::milliseconds limit, HubMember /*place*/) {
  while (!watch->ended) {
    watch->timer.expires_at(watch->last + limit);
    beast::error_code ec;
    co_await watch->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (watch->ended) co_return;
    if (IdleWatch::Clock::now() < watch->last + limit) continue;
    watch->fired = true;
    close_socket(weak);
    co_return;
  }
}

// Success when the client closes with the closing handshake or the attempt limit ends the
// session; otherwise the WebSocket error that ended it.
awaitable<core::Status> run_signalling_session(WsStream& ws, SignallingSession& session, IdleWatch& idle) {
  // An idle connection waits with a small buffer inside the task instead of a heap buffer; a
  // message that does not fit in it is gathered in `message`, which is let go afterwards.
  std::array<char, first_read_bytes> first;
  std::string message;
  for (;;) {
    beast::error_code ec;
    std::size_t n = 0;
    if (message.empty()) {
      n = co_await ws.async_read_some(asio::buffer(first), asio::redirect_error(use_awaitable, ec));
    } else {
      auto old = message.size();
      message.resize(old + more_read_bytes);
      n = co_await ws.async_read_some(asio::buffer(message.data() + old, more_read_bytes),
                                      asio::redirect_error(use_awaitable, ec));
      message.resize(old + n);
    }
    if (!ec) idle.touch();
    if (ec == websocket::error::closed) co_return core::Status{};
    // A client that sent its close frame may drop the socket before our answer reaches it; the
    // answer's failure is not news.
    if (ec && ws.reason().code != websocket::close_code::none) co_return core::Status{};
    if (ec) co_return core::Error(ec.message());
    if (!ws.is_message_done()) {
      if (message.empty()) message.assign(first.data(), n);
      continue;
    }
    std::string_view text = message.empty() ? std::string_view(first.data(), n) : std::string_view(message);
    auto step = ws.got_text() ? handle_text_message(session, text) : SessionStep::go_on;
    if (message.capacity() > idle_message_bytes) {
      std::string().swap(message);
    } else {
      message.clear();
    }
    if (step == SessionStep::end) co_return core::Status{};
  }
}

}  // namespace

awaitable<void> serve_websocket_connection(asio::ip::tcp::socket socket, std::string accept_key, ServerHandle state,
                                           std::uint64_t conn, asio::ip::tcp::endpoint peer,
                                           std::chrono::milliseconds idle_limit, HubMember place) {
  auto ws = std::make_shared<WsStream>(std::move(socket));
  auto stopped = std::make_shared<bool>(false);
  end_with_the_hub(place, ws, stopped);
  // The opening handshake keeps the layer's own limit; silence afterwards is watched below.
  auto limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws->set_option(limits);
  ws->set_option(websocket::stream_base::decorator([accept = std::move(accept_key)](websocket::response_type& res) {
    res.set(http::field::connection, "Upgrade");
    res.set(http::field::sec_websocket_accept, accept);
    res.set(http::field::server, "tervol-link");
  }));
  ws->read_message_max(max_message_bytes);
  ws->write_buffer_bytes(write_buffer_bytes);
  ws->auto_fragment(false);

  beast::error_code ec;
  co_await ws->async_accept(canned_upgrade_request(), asio::redirect_error(use_awaitable, ec));
  if (ec) {
    if (!*stopped) report(conn, ec.message());
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  auto idle = std::make_shared<IdleWatch>(executor);
  // Weak: the stream may outlive this task (its writer holds it), and must not keep the timer.
  ws->control_callback([weak = std::weak_ptr<IdleWatch>(idle)](websocket::frame_type kind, beast::string_view) {
    if (auto watch = weak.lock(); watch && kind == websocket::frame_type::ping) watch->touch();
  });
  core::spawn_task(executor, "inactividad de la conexión " + std::to_string(conn), watch_idle(idle, ws, idle_limit, place));
  auto [sender, receiver] = make_session_queue();
  drop_when_overflowed(receiver, ws);
  {
    std::lock_guard lock(state->mutex);
    state->state.connections.emplace(conn, ConnectionEntry{sender, std::nullopt});
  }
  core::spawn_task(executor, "escritura de la conexión " + std::to_string(conn),
                   run_session_writer(std::move(receiver), ws, place));

  SignallingSession session;
  session.conn = conn;
  session.peer = peer;
  session.queue = std::move(sender);
  session.state = state;
  auto result = co_await run_signalling_session(*ws, session, *idle);
  idle->ended = true;
  idle->timer.cancel();
  // The read errors these cause are not news.
  if (session.queue.load().overflowed) {
    report(conn, "cola de salida llena; conexión cerrada");
  } else if (idle->fired) {
    report(conn, "sin actividad; conexión cerrada");
  } else if (!result && !*stopped) {
    report(conn, result.error().text());
  }

  {
    std::lock_guard lock(state->mutex);
    state->state.connections.erase(conn);
    release_host_ids(state->state, conn);
  }
  // The writer sends what is still queued, then ends; the socket closes when both tasks have let
  // go of the stream (without a close message when the attempt limit ended the session).
  session.queue.reset();
}

}  // namespace tervol::server
