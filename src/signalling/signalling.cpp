#include "signalling/signalling.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "signalling/signalling_url.hpp"
#include "core/spawn.hpp"
#include "core/strand.hpp"

namespace tervol::signalling {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace detail {

using Strand = asio::strand<asio::any_io_executor>;
using FrameChannel = asio::experimental::channel<void(error_code, SignalFrame)>;

// One connection: the WebSocket and everything its operations touch, the channel that hands
// frames from the read loop to the reader included. All of it is used on the strand only; callers
// reach it through core::on_strand, which also delivers their cancellation there.
class SignallingLink : public std::enable_shared_from_this<SignallingLink> {
 public:
  explicit SignallingLink(Strand strand)
      : strand_(std::move(strand)), frames_(strand_, 1), write_wake_(strand_) {
    write_wake_.expires_at(asio::steady_timer::time_point::max());
  }
  SignallingLink(const SignallingLink&) = delete;
  SignallingLink& operator=(const SignallingLink&) = delete;
  virtual ~SignallingLink() = default;

  const Strand& strand() const { return strand_; }
  FrameChannel& frames() { return frames_; }

  // The rest runs on the strand only.
  virtual awaitable<core::Status> open(SignallingUrl url) = 0;
  virtual awaitable<error_code> write(bool ping, std::string text) = 0;
  virtual void start_reading() = 0;
  // Abandons whatever is in progress (opening, reading, handing over a frame): later operations
  // fail at once.
  virtual void close_socket() = 0;

 protected:
  // Beast allows one write at a time; a second sender waits here for its turn.
  awaitable<void> lock_writes() {
    while (writing_) {
      error_code ignored;
      co_await write_wake_.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
    writing_ = true;
  }
  void unlock_writes() {
    writing_ = false;
    write_wake_.cancel_one();
  }

  Strand strand_;
  FrameChannel frames_;
  asio::steady_timer write_wake_;
  bool writing_ = false;
};

namespace {

// How long the answered close frame waits for the server to end the TCP connection.
constexpr std::chrono::seconds close_wait{1};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How the server's side of the connection ended, as far as the reader cares.
// A server process that ends while our last bytes sit unread in its socket (a keep-alive ping,
// say) resets the connection instead of closing it: for the user the server has gone all the same.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
         ec == ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

std::string tls_error_text(const error_code& ec, SSL* ssl) {
  std::string text = ec.message();
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    text += " (";
    text += X509_verify_cert_error_string(verify);
    text += ")";
  }
  return text;
}

template <class Ws>
class WsLink final : public SignallingLink {
  static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

 public:
  WsLink(Strand strand, std::unique_ptr<ssl::context> tls_context)
      : SignallingLink(strand),
        tls_context_(std::move(tls_context)),
        ws_(make_stream(strand, tls_context_.get())),
        resolver_(strand),
        close_timer_(strand) {}

  awaitable<core::Status> open(SignallingUrl url) override {
    auto [resolve_ec, endpoints] = co_await resolver_.async_resolve(
        url.host, std::to_string(url.port), tcp::resolver::numeric_service,
        asio::as_tuple(use_awaitable));
    if (closing_) co_return aborted();
    if (resolve_ec) co_return core::Error(resolve_ec.message());
    if (endpoints.empty()) co_return core::Error("could not resolve to any address");

    // Each address in the resolver's order; the last refusal is the one reported.
    auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(ws_).async_connect(
        endpoints, asio::as_tuple(use_awaitable));
    if (closing_) co_return aborted();
    if (connect_ec) co_return core::Error(connect_ec.message());

    if constexpr (tls) {
      SSL* ssl = ws_.next_layer().native_handle();
      if (url.host_is_ip) {
        // No SNI for address literals; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str()) != 1) {
          co_return core::Error("no se puede comprobar el certificado del servidor para esta dirección");
        }
      } else {
        if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1 ||
            SSL_set1_host(ssl, url.host.c_str()) != 1) {
          co_return core::Error("no se puede comprobar el certificado del servidor para este nombre de host");
        }
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      }
      auto [tls_ec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client,
                                                                asio::as_tuple(use_awaitable));
      if (closing_) co_return aborted();
      if (tls_ec) co_return core::Error(tls_error_text(tls_ec, ssl));
    }

    auto [upgrade_ec] =
        co_await ws_.async_handshake(url.host_header, url.target, asio::as_tuple(use_awaitable));
    if (closing_) co_return aborted();
    if (upgrade_ec) co_return core::Error(upgrade_ec.message());
    // After the server's close frame the WebSocket layer answers it and waits for the server to
    // end the TCP connection, which a proxy in between may never do: that wait is bounded, and
    // the frame is remembered so that the reader reports the close, not the cut.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || close_received_) return;
      close_received_ = true;
      close_timer_.expires_after(close_wait);
      close_timer_.async_wait([weak = weak_from_this()](error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        error_code ignored;
        beast::get_lowest_layer(static_cast<WsLink&>(*self).ws_).socket().close(ignored);
      });
    });
    co_return core::Status{};
  }

  awaitable<error_code> write(bool ping, std::string text) override {
    // A write cut short by cancellation would leave half a frame on the wire and the stream
    // unusable, so a started send always finishes.
    co_await asio::this_coro::reset_cancellation_state(
        [](asio::cancellation_type) { return asio::cancellation_type::none; });
    co_await lock_writes();
    error_code ec;
    if (closing_) {
      ec = asio::error::operation_aborted;
    } else if (ping) {
      const websocket::ping_data no_payload{};  // named: see core/asio.hpp
      co_await ws_.async_ping(no_payload, asio::redirect_error(use_awaitable, ec));
    } else {
      ws_.text(true);
      co_await ws_.async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
    }
    unlock_writes();
    co_return ec;
  }

  void start_reading() override {
    core::spawn_task(strand_, "lectura de señalización",
                     read_loop(std::static_pointer_cast<WsLink>(shared_from_this())));
  }

  void close_socket() override {
    closing_ = true;
    // cancel() first: close() leaves a parked send waiting, and the read loop parks its send
    // even with the buffer free once a receive has been cancelled (Asio 1.81's channel then
    // counts the buffer as full); left parked, it would hold the link and its executor's work.
    frames_.cancel();
    frames_.close();
    resolver_.cancel();
    close_timer_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

 private:
  static Ws make_stream(const Strand& strand, ssl::context* context) {
    if constexpr (tls) {
      return Ws(strand, *context);
    } else {
      return Ws(strand);
    }
  }

  static core::Error aborted() {
    return core::Error(asio::error::make_error_code(asio::error::operation_aborted).message());
  }

  // Reads ahead into the frame channel, so a reader that gives up waiting loses nothing.
  static awaitable<void> read_loop(std::shared_ptr<WsLink> self) {
    for (;;) {
      beast::flat_buffer buffer;
      error_code ec;
      co_await self->ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec && self->closing_) co_return;  // both halves released

      SignalFrame frame;
      if (!ec) {
        frame.kind = self->ws_.got_text() ? SignalFrameKind::text : SignalFrameKind::binary;
        frame.data = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed || self->close_received_) {
        frame.kind = SignalFrameKind::close;
      } else if (is_end_of_stream(ec)) {
        frame.kind = SignalFrameKind::end;
      } else {
        frame.kind = SignalFrameKind::error;
        frame.data = ec.message();
      }
      error_code send_ec;
      const error_code no_error{};  // named: see core/asio.hpp
      co_await self->frames_.async_send(no_error, std::move(frame), asio::redirect_error(use_awaitable, send_ec));
      if (send_ec || ec) co_return;
    }
  }

  std::unique_ptr<ssl::context> tls_context_;  // outlives the stream that uses it
  Ws ws_;
  tcp::resolver resolver_;
  asio::steady_timer close_timer_;
  bool closing_ = false;
  bool close_received_ = false;  // the server's close frame has arrived
};

core::Result<std::shared_ptr<SignallingLink>> make_link(const Strand& strand, bool tls) {
  if (!tls)
    return std::shared_ptr<SignallingLink>(std::make_shared<WsLink<PlainWs>>(strand, nullptr));

  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  error_code ec;
  // The system's CA store (SSL_CERT_FILE / SSL_CERT_DIR honoured), peer verification on.
  context->set_default_verify_paths(ec);
  if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return core::Error(ec.message());
  return std::shared_ptr<SignallingLink>(
      std::make_shared<WsLink<TlsWs>>(strand, std::move(context)));
}

awaitable<core::Status> open_on_strand(std::shared_ptr<SignallingLink> link, SignallingUrl url) {
  co_return co_await link->open(std::move(url));
}

// True when the running coroutine has been asked to stop. Checked before a wait that a
// cancellation given earlier would not reach.
awaitable<bool> stop_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// On the strand: the opening, given until `deadline`. Nothing when the deadline (or the caller's
// cancellation) came first; the attempt is then abandoned and its socket closed. The opening
// runs apart from this wait because a name lookup cannot be interrupted: the limit holds anyway.
awaitable<std::optional<core::Status>> open_within(std::shared_ptr<SignallingLink> link,
                                                   SignallingUrl url,
                                                   asio::steady_timer::time_point deadline) {
  co_await asio::this_coro::throw_if_cancelled(false);
  using DoneChannel = asio::experimental::channel<void(error_code, core::Status)>;
  auto done = std::make_shared<DoneChannel>(link->strand(), 1);
  asio::co_spawn(link->strand(), open_on_strand(link, std::move(url)),
                 [done](std::exception_ptr failure, core::Status status) {
                   if (failure) {
                     core::finish_task("conexión con el servidor", failure, {});
                     status = core::Error("error interno", core::Error(core::exception_chain(failure)));
                   }
                   done->try_send(error_code{}, std::move(status));
                 });

  std::optional<core::Status> result;
  const bool stopped = co_await stop_requested();
  if (!stopped) {
    asio::steady_timer timer(link->strand(), deadline);
    auto outcome = co_await (done->async_receive(asio::as_tuple(use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(use_awaitable)));
    if (outcome.index() == 0) {
      auto [ec, status] = std::get<0>(std::move(outcome));
      if (!ec) result = std::move(status);
    }
  }
  if (!result) link->close_socket();
  co_return result;
}

// On the strand: the next frame, or nothing when the wait was cancelled (the frame stays queued).
awaitable<std::optional<SignalFrame>> receive_on_strand(std::shared_ptr<SignallingLink> link) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const bool stopped = co_await stop_requested();
  if (stopped) co_return std::nullopt;
  auto [ec, frame] = co_await link->frames().async_receive(asio::as_tuple(use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::move(frame);
}

awaitable<error_code> write_on_strand(std::shared_ptr<SignallingLink> link, bool ping,
                                      std::string text) {
  co_return co_await link->write(ping, std::move(text));
}

}  // namespace

// Held by both halves; the last one to go closes the connection.
class LinkOwner {
 public:
  explicit LinkOwner(std::shared_ptr<SignallingLink> link) : link_(std::move(link)) {}
  LinkOwner(const LinkOwner&) = delete;
  LinkOwner& operator=(const LinkOwner&) = delete;
  ~LinkOwner() {
    asio::post(link_->strand(), [link = link_] { link->close_socket(); });
  }

 private:
  std::shared_ptr<SignallingLink> link_;
};

}  // namespace detail

struct SignallingAccess {
  static SignallingConnection make(std::shared_ptr<detail::SignallingLink> link) {
    auto owner = std::make_shared<detail::LinkOwner>(link);
    return SignallingConnection{SignallingWriter(link, owner), SignallingReader(link, owner)};
  }
};

namespace {

core::Error not_connected() {
  return core::Error(asio::error::make_error_code(asio::error::not_connected).message());
}

awaitable<core::Status> send_frame(std::shared_ptr<detail::SignallingLink> link, bool ping,
                                   std::string text) {
  if (!link) co_return not_connected();
  auto strand = link->strand();
  auto writing =
      core::on_strand(strand, detail::write_on_strand(std::move(link), ping, std::move(text)));
  const error_code ec = co_await std::move(writing);
  if (ec) co_return core::Error(ec.message());
  co_return core::Status{};
}

}  // namespace

SignallingWriter::SignallingWriter(std::shared_ptr<detail::SignallingLink> link,
                                   std::shared_ptr<detail::LinkOwner> owner)
    : link_(std::move(link)), owner_(std::move(owner)) {}

awaitable<core::Status> SignallingWriter::send_text(std::string text) {
  return send_frame(link_, false, std::move(text));
}

awaitable<core::Status> SignallingWriter::send_ping() { return send_frame(link_, true, {}); }

SignallingReader::SignallingReader(std::shared_ptr<detail::SignallingLink> link,
                                   std::shared_ptr<detail::LinkOwner> owner)
    : link_(std::move(link)), owner_(std::move(owner)) {}

awaitable<SignalFrame> SignallingReader::next() {
  if (!link_ || ended_) co_return SignalFrame{};
  auto link = link_;
  auto strand = link->strand();
  auto receiving = core::on_strand(strand, detail::receive_on_strand(std::move(link)));
  auto received = co_await std::move(receiving);
  if (!received) co_return SignalFrame{};  // cancelled; whatever arrives stays for the next call
  SignalFrame frame = std::move(*received);
  if (frame.kind != SignalFrameKind::text && frame.kind != SignalFrameKind::binary) ended_ = true;
  co_return frame;
}

core::Error signalling_connect_error(const std::string& url, core::Error cause) {
  return core::Error("no se pudo conectar con el servidor de señalización " + url,
                     std::move(cause));
}

awaitable<core::Result<SignallingConnection>> connect_signalling(std::string url,
                                                                 std::chrono::milliseconds limit) {
  const auto deadline = asio::steady_timer::clock_type::now() + limit;
  auto executor = co_await asio::this_coro::executor;

  auto parsed = parse_signalling_url(url);
  if (!parsed) co_return signalling_connect_error(url, parsed.error());

  detail::Strand strand = asio::make_strand(executor);
  auto made = detail::make_link(strand, parsed->tls);
  if (!made) co_return signalling_connect_error(url, made.error());
  std::shared_ptr<detail::SignallingLink> link = std::move(made).value();

  auto opening =
      core::on_strand(strand, detail::open_within(link, std::move(parsed).value(), deadline));
  auto opened = co_await std::move(opening);
  if (!opened) co_return core::Error("tiempo agotado conectando con el servidor " + url);
  if (!*opened) co_return signalling_connect_error(url, opened->error());
  link->start_reading();
  co_return SignallingAccess::make(std::move(link));
}

}  // namespace tervol::signalling
