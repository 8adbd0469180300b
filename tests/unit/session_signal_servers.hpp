#pragma once
// Loopback servers for the signalling connection tests: a Beast WebSocket echo server (plain or
// TLS), a silent TCP server, a refused port, a test certificate authority, and a helper that runs
// a client coroutine on a small thread pool.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/asio.hpp"

namespace tervol::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Runs one client coroutine on a strand of a two-thread pool and returns its result; the coroutine
// gets the pool's own executor for tasks that are to run in parallel. (A coroutine that uses
// awaitable operators must run on a strand: they cancel the losing branch from the thread of the
// winner.) Fails the test after `limit` instead of hanging.
template <class T>
T run_client(std::function<awaitable<T>(asio::any_io_executor)> make,
             std::chrono::seconds limit = 60s) {
  asio::thread_pool pool(2);
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(asio::make_strand(pool), make(pool.get_executor()),
                 [&promise](std::exception_ptr e, T value) {
                   if (e) {
                     promise.set_exception(e);
                   } else {
                     promise.set_value(std::move(value));
                   }
                 });
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "client coroutine did not finish";
    pool.stop();
    pool.join();
    std::abort();  // the coroutine still references this frame
  }
  pool.join();
  return future.get();
}

// Waits for a condition under a mutex, bounded in time.
class Recorder {
 public:
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  template <class P>
  bool wait(P&& predicate, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, predicate);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// ---- Test certificate authority ------------------------------------------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

inline KeyPtr make_key() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when `issuer` is null. `san` is an OpenSSL
// subjectAltName value ("DNS:localhost,IP:127.0.0.1"), empty for a CA.
inline CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
                         const std::string& san) {
  static long serial = 1;
  CertPtr cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (san.empty()) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

// A CA written to a temporary PEM file (for SSL_CERT_FILE) and server certificates it signs.
class TestPki {
 public:
  TestPki()
      : ca_key_(make_key()), ca_(make_cert(ca_key_.get(), "Tervol Test CA", nullptr, nullptr, "")) {
    char pattern[] = "/tmp/tervol-pki-XXXXXX";
    dir_ = mkdtemp(pattern);
    ca_file_ = dir_ / "ca.pem";
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, ca_.get());
    std::fclose(f);
  }
  ~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& ca_file() const { return ca_file_; }

  struct Identity {
    KeyPtr key;
    CertPtr cert;
  };
  Identity issue(const char* cn, const std::string& san) const {
    auto key = make_key();
    auto cert = make_cert(key.get(), cn, ca_.get(), ca_key_.get(), san);
    return {std::move(key), std::move(cert)};
  }
  // Not signed by the test CA.
  static Identity self_signed(const char* cn, const std::string& san) {
    auto key = make_key();
    auto cert = make_cert(key.get(), cn, nullptr, nullptr, san);
    return {std::move(key), std::move(cert)};
  }

 private:
  KeyPtr ca_key_;
  CertPtr ca_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
};

// ---- WebSocket echo server -------------------------------------------------------------------

// Accepts WebSocket upgrades on 127.0.0.1 (TLS when given an identity) and echoes text messages.
// Commands: "close" answers with a close frame, "drop" closes the TCP connection, "binary" gets a
// binary "bin" back. With a greeting, that text is sent first after the upgrade.
class EchoServer {
 public:
  struct Seen {
    std::vector<std::string> targets;
    std::vector<std::vector<std::pair<std::string, std::string>>> headers;
    std::vector<std::string> server_names;  // SNI per TLS handshake ("" when none)
    std::vector<std::string> texts;         // every text message received
    int echoes = 0;                         // answers written back
    int pings = 0;
    int ended_with_close_frame = 0;
    int ended_without_close_frame = 0;
  };

  explicit EchoServer(const TestPki::Identity* identity = nullptr, std::string greeting = {})
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        greeting_(std::move(greeting)) {
    if (identity != nullptr) {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
      SSL_CTX_use_certificate(tls_->native_handle(), identity->cert.get());
      SSL_CTX_use_PrivateKey(tls_->native_handle(), identity->key.get());
      SSL_CTX_set_tlsext_servername_callback(tls_->native_handle(), &EchoServer::on_server_name);
      SSL_CTX_set_tlsext_servername_arg(tls_->native_handle(), this);
    }
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  template <class P>
  bool wait(P&& predicate, std::chrono::milliseconds limit = 10000ms) {
    return recorder_.wait([&] { return predicate(seen_); }, limit);
  }
  Seen seen() {
    std::lock_guard lock(recorder_.mutex());
    return seen_;
  }

 private:
  static int on_server_name(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<EchoServer*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    self->recorder_.change([&] { self->seen_.server_names.push_back(name ? name : ""); });
    return SSL_TLSEXT_ERR_OK;
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      if (tls_) {
        asio::co_spawn(io_, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io_, serve(websocket::stream<beast::tcp_stream>(std::move(socket))),
                       asio::detached);
      }
    }
  }

  awaitable<void> serve_tls(tcp::socket socket) {
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *tls_);
    auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server,
                                                         asio::as_tuple(use_awaitable));
    if (ec) co_return;
    co_await serve(std::move(ws));
  }

  template <class Ws>
  awaitable<void> serve(Ws ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, n] =
        co_await http::async_read(ws.next_layer(), buffer, request, asio::as_tuple(use_awaitable));
    if (read_ec) co_return;
    recorder_.change([&] {
      seen_.targets.emplace_back(request.target());
      std::vector<std::pair<std::string, std::string>> fields;
      for (const auto& field : request) {
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      seen_.headers.push_back(std::move(fields));
    });
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) recorder_.change([&] { ++seen_.pings; });
    });
    auto [accept_ec] = co_await ws.async_accept(request, asio::as_tuple(use_awaitable));
    if (accept_ec) co_return;
    if (!greeting_.empty()) {
      ws.text(true);
      co_await ws.async_write(asio::buffer(greeting_), asio::as_tuple(use_awaitable));
    }
    for (;;) {
      beast::flat_buffer message;
      auto [ec, size] = co_await ws.async_read(message, asio::as_tuple(use_awaitable));
      if (ec) {
        recorder_.change([&] {
          if (ec == websocket::error::closed) {
            ++seen_.ended_with_close_frame;
          } else {
            ++seen_.ended_without_close_frame;
          }
        });
        co_return;
      }
      std::string text = beast::buffers_to_string(message.data());
      recorder_.change([&] { seen_.texts.push_back(text); });
      if (text == "close") {
        co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(use_awaitable));
        co_return;
      }
      if (text == "drop") {
        beast::get_lowest_layer(ws).close();
        co_return;
      }
      if (text == "binary") {
        ws.binary(true);
        text = "bin";
      } else {
        ws.text(true);
      }
      auto [write_ec, written] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(use_awaitable));
      if (!write_ec) recorder_.change([&] { ++seen_.echoes; });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<ssl::context> tls_;
  std::string greeting_;
  Recorder recorder_;
  Seen seen_;
  std::thread thread_;
};

// Accepts TCP connections and never answers; notes when it accepts one and when a peer closes
// its end.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  bool wait_peer_closed(std::chrono::milliseconds limit) {
    return recorder_.wait([&] { return closed_ > 0; }, limit);
  }
  // Connections accepted so far.
  int accepted() {
    std::lock_guard lock(recorder_.mutex());
    return accepted_;
  }
  bool wait_accepted(std::chrono::milliseconds limit) {
    return recorder_.wait([&] { return accepted_ > 0; }, limit);
  }

 private:
  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      recorder_.change([&] { ++accepted_; });
      asio::co_spawn(io_, drain(std::move(socket)), asio::detached);
    }
  }
  awaitable<void> drain(tcp::socket socket) {
    char buffer[4096];
    for (;;) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
      if (ec) break;
    }
    recorder_.change([&] { ++closed_; });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  Recorder recorder_;
  int accepted_ = 0;
  int closed_ = 0;
  std::thread thread_;
};

// A loopback port that is bound but not listening: connections to it are refused, and nobody
// else can take it while this object lives.
class RefusedPort {
 public:
  RefusedPort() : socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }
  unsigned short port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

}  // namespace tervol::test
