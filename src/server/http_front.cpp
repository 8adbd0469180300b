#include <atomic>
#include <chrono>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "core/strand.hpp"
#include "core/async.hpp"
#include "core/console.hpp"
#include "core/descriptor_reserve.hpp"
#include "core/host_port.hpp"
#include "core/spawn.hpp"
#include "core/tcp_listen.hpp"
#include "server/downloads_page.hpp"
#include "server/http_request.hpp"
#include "server/hub_reactor.hpp"
#include "server/listen_address.hpp"
#include "server/signalling_server.hpp"
#include "server/websocket_connection.hpp"

namespace tervol::server {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct HttpState {
  HttpState() = default;
  HttpState(const HttpState&) = delete;
  HttpState& operator=(const HttpState&) = delete;
  // Only when the listener's end did not get to stop it (it threw, or its task was destroyed
  // suspended): the same stop, which does nothing when it has run.
  ~HttpState() { stop(); }

  // Ends the signalling server once the listener is done: every connection of the hub is closed
  // and runs its own clean-up (leaving the shared state, releasing its host IDs), then the hub's
  // thread stops. One that did not end in time never will: its entries are let go here, before
  // the hub's reactor goes, since the shared state may outlive it and the queues held there have
  // parked writers and overflow callbacks on that reactor. Idempotent; blocks for at most the
  // hub's drain limit, never on the hub's thread (no hub task holds this state).
  void stop() {
    auto left = hub.stop();
    if (left.empty() || !server) return;
    core::print_err("[servidor] " + std::to_string(left.size()) +
                    " conexiones de señalización no terminaron a tiempo al parar");
    std::lock_guard lock(server->mutex);
    for (auto conn : left) {
      server->state.connections.erase(conn);
      release_host_ids(server->state, conn);
    }
  }

  ServerHandle server;
  std::string downloads_dir;
  std::atomic<std::uint64_t> next_conn{1};
  HubReactor hub;  // every WebSocket connection moves there at its upgrade
  ConnectionLimits limits;
  std::shared_ptr<AddressCounter> per_address;
};

// Keeps the connection's place among its address's connections while the WebSocket runs.
awaitable<void> holding(std::shared_ptr<void> /*place*/, awaitable<void> task) {
  co_await std::move(task);
}

struct SimpleResponse {
  http::status status;
  Headers headers;
  std::string body;
};

constexpr std::string_view plain_text = "text/plain; charset=utf-8";
constexpr std::string_view html_text = "text/html; charset=utf-8";
constexpr std::size_t download_chunk = 65536;
constexpr auto request_read_limit = 30s;
constexpr auto body_write_limit = 60s;
// A request body larger than this is refused before it is read.
constexpr std::size_t request_body_limit = 64 * 1024;

SimpleResponse not_available_page() {
  return {http::status::not_found,
          {{"Content-Type", std::string(html_text)}},
          render_web_page("No disponible",
                          "<p>Ese fichero no está disponible. <a href=\"/\">Volver a las descargas</a>.</p>")};
}

// Every answer except the upgrade and an existing download.
SimpleResponse simple_response(Route route, const Headers& headers, const std::string& downloads_dir) {
  switch (route) {
    case Route::upgrade_without_key:
      return {http::status::bad_request, {{"Content-Type", std::string(plain_text)}}, "Falta Sec-WebSocket-Key"};
    case Route::upgrade_not_get:
      return {http::status::method_not_allowed, {}, {}};
    case Route::method_not_allowed:
      return {http::status::method_not_allowed,
              {{"Allow", "GET, HEAD"}, {"Content-Type", std::string(plain_text)}},
              "Método no permitido"};
    case Route::downloads_page:
      return {http::status::ok, {{"Content-Type", std::string(html_text)}}, downloads_page(headers, downloads_dir)};
    case Route::to_downloads_page:
      return {http::status::see_other, {{"Location", "/"}}, {}};
    case Route::websocket_hint:
      return {http::status::upgrade_required,
              {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Content-Type", std::string(plain_text)}},
              "Esta es la dirección de señalización de Tervol Link: ponla en el cliente (wss://.../ws). La web de "
              "descargas está en /.\n"};
    case Route::download:
      return not_available_page();
    case Route::upgrade:
    case Route::not_found:
      break;
  }
  return {http::status::not_found,
          {{"Content-Type", std::string(html_text)}},
          render_web_page("No encontrado", "<p>Esta página no existe. <a href=\"/\">Ir a las descargas</a>.</p>")};
}

Headers headers_of(const http::request<http::string_body>& req) {
  Headers headers;
  headers.reserve(16);
  for (const auto& field : req) headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return headers;
}

// Writes status, headers and body; for HEAD the same head (Content-Length included) without the
// body. A client that asked to close is not told so again: the connection just ends after it.
awaitable<bool> write_simple(beast::tcp_stream& stream, const SimpleResponse& r, unsigned version, bool head) {
  beast::error_code ec;
  stream.expires_after(body_write_limit);
  if (head) {
    http::response<http::empty_body> res{r.status, version};
    for (const auto& h : r.headers) res.insert(h.name, h.value);
    res.content_length(r.body.size());
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  } else {
    http::response<http::string_body> res{r.status, version};
    for (const auto& h : r.headers) res.insert(h.name, h.value);
    res.body() = r.body;
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  }
  co_return !ec;
}

class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// A download: 404 unless the name is allowed and names a regular file (links followed).
// Returns whether the connection can carry another request.
awaitable<bool> send_download(beast::tcp_stream& stream, const std::string& dir, const std::string& name,
                              unsigned version, bool head, bool keep_alive) {
  if (!valid_download_name(name)) co_return co_await write_simple(stream, not_available_page(), version, head);
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  // Only regular files are served (links followed). O_NONBLOCK: opening a FIFO placed in the
  // folder must not stall anything.
  struct Opened {
    int fd = -1;
    std::uint64_t size = 0;
  };
  // Named before the co_await: it copies `path` (see core/asio.hpp).
  auto open_regular = [path]() -> Opened {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    return {fd, fd >= 0 ? static_cast<std::uint64_t>(st.st_size) : 0};
  };
  auto opened = co_await core::run_blocking(std::move(open_regular));
  FileHandle file(opened.fd);
  if (file.get() < 0) co_return co_await write_simple(stream, not_available_page(), version, head);
  auto size = opened.size;

  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, mime_for_file(name));
  res.content_length(size);
  res.set(http::field::content_disposition, "attachment; filename=\"" + name + "\"");
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  beast::error_code ec;
  stream.expires_after(body_write_limit);
  http::response_serializer<http::empty_body> serializer(res);
  co_await http::async_write_header(stream, serializer, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return false;
  if (head) co_return keep_alive;

  // The body is exactly the announced length: a file that grows is cut there, one that shrinks
  // or fails to read ends the connection early, so the client sees a short transfer.
  std::vector<char> chunk(download_chunk);
  std::uint64_t sent = 0;
  while (sent < size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(download_chunk, size - sent));
    auto read_chunk = [fd = file.get(), data = chunk.data(), want] { return ::read(fd, data, want); };
    auto n = co_await core::run_blocking(read_chunk);
    if (n <= 0) co_return false;
    stream.expires_after(body_write_limit);
    co_await asio::async_write(stream, asio::buffer(chunk.data(), static_cast<std::size_t>(n)),
                               asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    sent += static_cast<std::uint64_t>(n);
  }
  co_return keep_alive;
}

awaitable<void> run_http_connection(tcp::socket socket, std::shared_ptr<HttpState> http_state,
                                    std::shared_ptr<void> place) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(core::http_head_limit);
    parser.body_limit(request_body_limit);
    stream.expires_after(request_read_limit);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    const auto& req = parser.get();
    Headers headers = headers_of(req);
    auto decision = route_request(req.method_string(), req.target(), headers);
    if (decision.route == Route::upgrade) {
      stream.expires_never();
      std::uint64_t conn = http_state->next_conn.fetch_add(1);
      auto key = header_values(headers, "Sec-WebSocket-Key").front();
      auto adopted = http_state->hub.adopt(stream.release_socket(), conn);
      if (!adopted) {
        core::print_err("[servidor] conexión " + std::to_string(conn) + ": " + adopted.error().chain());
        co_return;
      }
      auto executor = adopted->socket.get_executor();
      auto session = serve_websocket_connection(std::move(adopted->socket), websocket_accept(key), http_state->server,
                                                conn, peer, http_state->limits.websocket_idle,
                                                std::move(adopted->member));
      core::spawn_task(executor, "sesión de señalización " + std::to_string(conn),
                       holding(std::move(place), std::move(session)));
      co_return;
    }
    bool head = req.method() == http::verb::head;
    bool keep_alive = req.keep_alive();
    bool go_on = decision.route == Route::download
                     ? co_await send_download(stream, http_state->downloads_dir, decision.file_name,
                                              req.version(), head, keep_alive)
                     : co_await write_simple(stream, simple_response(decision.route, headers, http_state->downloads_dir),
                                             req.version(), head);
    if (!go_on || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

awaitable<core::Result<SignallingListener>> bind_signalling_server(std::string listen) {
  auto bound = co_await bind_listen_address(listen);
  if (!bound) co_return core::listen_error("el servidor de señalización", listen, bound.error());
  co_return std::move(*bound);
}

awaitable<core::Status> run_signalling_server(std::string listen, ServerHandle server,
                                              std::string downloads_dir) {
  auto acceptor = co_await bind_signalling_server(listen);
  if (!acceptor) co_return acceptor.error();
  auto serving = serve_signalling(std::move(*acceptor), std::move(listen), std::move(server),
                                  std::move(downloads_dir));
  co_return co_await std::move(serving);
}

awaitable<core::Status> serve_signalling(SignallingListener listener, std::string listen, ServerHandle server,
                                         std::string downloads_dir, ConnectionLimits limits) {
  core::print_out("[servidor] señalización escuchando en ws://" + listen + " (web de descargas en http://" + listen +
                  "/)");
  auto state = std::make_shared<HttpState>();
  state->server = std::move(server);
  state->downloads_dir = std::move(downloads_dir);
  state->limits = limits;
  state->per_address = std::make_shared<AddressCounter>(limits.per_address);
  core::keep_descriptor_in_reserve();
  // Named before the co_await: see core/asio.hpp.
  std::function<void(tcp::socket)> handle = [state](tcp::socket socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    std::shared_ptr<void> place = ec ? nullptr : state->per_address->claim(peer.address());
    if (!place) {
      core::answer_and_close(socket, core::busy_http_answer);
      return;
    }
    // Signalling messages are small and latency-bound: no Nagle delay.
    socket.set_option(tcp::no_delay(true), ec);
    auto strand = socket.get_executor();
    core::spawn_task(strand, "conexión HTTP", run_http_connection(std::move(socket), state, std::move(place)));
  };
  auto accepted = co_await core::accept_connections(listener, std::move(handle));
  // The listener is done: the server stops before this returns, also when it was cancelled. The
  // stop waits for the hub's connections, so it runs on the blocking pool.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto stop = [state] { state->stop(); };  // named: see core/asio.hpp
  co_await core::run_blocking(stop);
  co_return accepted;
}

}  // namespace tervol::server
