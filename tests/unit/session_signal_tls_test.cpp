// wss: TLS with the system's CA store (pointed at a test authority through SSL_CERT_FILE),
// server name indication and host-name checks, against loopback servers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "signalling/signalling.hpp"
#include "session_signal_servers.hpp"

namespace tervol::session {
namespace {

using namespace test;

class SignallingTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki();
    // Set before any thread of these tests runs; the client reads it through OpenSSL's default
    // verify paths.
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old != nullptr) saved_ = old;
    setenv("SSL_CERT_FILE", pki_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (saved_) {
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
    delete pki_;
    pki_ = nullptr;
  }

  struct Outcome {
    bool ok = false;
    std::string text;
    std::string chain;
    std::string echo;
  };

  static Outcome talk(const std::string& url) {
    return run_client<Outcome>([url](asio::any_io_executor) -> awaitable<Outcome> {
      Outcome out;
      auto connection = co_await signalling::connect_signalling(url);
      out.ok = connection.ok();
      if (!connection) {
        out.text = connection.error().text();
        out.chain = connection.error().chain();
        co_return out;
      }
      auto sent = co_await connection->writer.send_text(R"({"t":"register"})");
      if (!sent) co_return out;
      auto frame = co_await connection->reader.next();
      if (frame.kind == signalling::SignalFrameKind::text) out.echo = frame.data;
      co_return out;
    });
  }

  static TestPki* pki_;
  static std::optional<std::string> saved_;
};

TestPki* SignallingTls::pki_ = nullptr;
std::optional<std::string> SignallingTls::saved_;

const std::string kTlsFailText = "no se pudo conectar con el servidor de señalización ";

TEST_F(SignallingTls, TrustedServerByNameAndByAddress) {
  const auto identity = pki_->issue("localhost", "DNS:localhost,IP:127.0.0.1");
  EchoServer server(&identity);
  const std::string port = std::to_string(server.port());
  struct Row {
    std::string url;
    std::string server_name;  // SNI the server saw
    std::string target;
  };
  const std::vector<Row> rows = {
      {"wss://localhost:" + port + "/ws", "localhost", "/ws"},
      {"wss://127.0.0.1:" + port + "/ws?v=1", "", "/ws?v=1"},  // no SNI for an address
  };
  for (const auto& row : rows) {
    const Outcome got = talk(row.url);
    EXPECT_TRUE(got.ok) << row.url << ": " << got.chain;
    EXPECT_EQ(got.echo, R"({"t":"register"})") << row.url;
  }
  ASSERT_TRUE(
      server.wait([&](const EchoServer::Seen& s) { return s.targets.size() == rows.size(); }));
  const auto seen = server.seen();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(seen.targets[i], rows[i].target);
  }
  // The host name goes out as SNI; an address does not.
  EXPECT_EQ(seen.server_names, (std::vector<std::string>{"localhost", ""}));
}

TEST_F(SignallingTls, RefusedCertificates) {
  const auto other_name = pki_->issue("otro.test", "DNS:otro.test");
  const auto name_only = pki_->issue("localhost", "DNS:localhost");
  const auto untrusted = TestPki::self_signed("localhost", "DNS:localhost,IP:127.0.0.1");
  EchoServer wrong_name(&other_name);
  EchoServer no_address(&name_only);
  EchoServer stranger(&untrusted);
  EchoServer plain;
  struct Row {
    std::string url;
    std::string cause;
  };
  const std::vector<Row> rows = {
      // A certificate for another name.
      {"wss://localhost:" + std::to_string(wrong_name.port()) + "/ws", "hostname mismatch"},
      // A name where an address was asked for.
      {"wss://127.0.0.1:" + std::to_string(no_address.port()) + "/ws", "IP address mismatch"},
      // A chain that leads to no trusted root.
      {"wss://localhost:" + std::to_string(stranger.port()) + "/ws", "self-signed"},
      // No TLS on the other end (the cause is whatever the TLS layer makes of it).
      {"wss://127.0.0.1:" + std::to_string(plain.port()), ""},
  };
  for (const auto& row : rows) {
    const Outcome got = talk(row.url);
    EXPECT_FALSE(got.ok) << row.url;
    EXPECT_EQ(got.text, kTlsFailText + row.url);
    EXPECT_NE(got.chain.find(row.cause), std::string::npos) << got.chain;
  }
  // None of them got as far as the upgrade.
  for (auto* server : {&wrong_name, &no_address, &stranger, &plain}) {
    EXPECT_TRUE(server->seen().targets.empty());
  }
}

}  // namespace
}  // namespace tervol::session
