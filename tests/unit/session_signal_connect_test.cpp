// Opening the signalling WebSocket and using its two halves, against loopback servers.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "signalling/signalling.hpp"
#include "session_signal_servers.hpp"
#include "support/eventually.hpp"

namespace tervol::session {
namespace {

using namespace test;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

const std::string kFailText = "no se pudo conectar con el servidor de señalización ";
const std::string kTimeoutText = "tiempo agotado conectando con el servidor ";

struct Attempt {
  bool ok = false;
  std::string text;   // the failure's headline
  std::string chain;  // with its cause
  Clock::duration took{};
};

Attempt attempt(const std::string& url,
                std::chrono::milliseconds limit = signalling::signal_connect_timeout) {
  return run_client<Attempt>([url, limit](asio::any_io_executor) -> awaitable<Attempt> {
    const auto start = Clock::now();
    auto result = co_await signalling::connect_signalling(url, limit);
    Attempt out;
    out.took = Clock::now() - start;
    out.ok = result.ok();
    if (!result) {
      out.text = result.error().text();
      out.chain = result.error().chain();
    }
    co_return out;
  });
}

std::string local_url(unsigned short port, const std::string& path = "") {
  return "ws://127.0.0.1:" + std::to_string(port) + path;
}

TEST(SignallingConnect, FailsAtOnceWithTheUrlAsGiven) {
  RefusedPort refused;
  struct Row {
    std::string url;
    std::string cause;  // part of the cause text
  };
  const std::vector<Row> rows = {
      {local_url(refused.port()), "refused"},
      {"http://127.0.0.1:" + std::to_string(refused.port()), "scheme"},
      {" ws://127.0.0.1:8080", "invalid URL"},
      {"ws://127.0.0.1:8080 ", "invalid URL"},
      {"ws://", "no host"},
      {"", "invalid URL"},
  };
  for (const auto& row : rows) {
    const Attempt got = attempt(row.url);
    EXPECT_FALSE(got.ok) << row.url;
    EXPECT_EQ(got.text, kFailText + row.url);
    EXPECT_NE(got.chain.find(row.cause), std::string::npos) << got.chain;
    // Reported as a connection failure, not by running into the time limit.
    EXPECT_LT(got.took, signalling::signal_connect_timeout) << row.url;
  }
}

TEST(SignallingConnect, SilentServerTimesOutAndIsLetGo) {
  // The flows' limit is ten seconds; a shorter one runs the same path.
  constexpr auto limit = 300ms;
  SilentServer silent;
  const std::string url = local_url(silent.port(), "/ws");
  const Attempt got = attempt(url, limit);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, kTimeoutText + url);
  EXPECT_GE(got.took, limit);
  EXPECT_LT(got.took, limit + 5s);
  // The abandoned attempt's socket is closed.
  EXPECT_TRUE(silent.wait_peer_closed(5000ms));
}

TEST(SignallingConnect, CallerGivingUpAbandonsTheAttempt) {
  // A flow that is stopped while connecting races the opening against its stop signal, which
  // comes once the server has taken the TCP connection (the upgrade is then never answered).
  SilentServer silent;
  const std::string url = local_url(silent.port());
  const bool stopped_first = run_client<bool>([&silent, url](asio::any_io_executor) -> awaitable<bool> {
    auto stop = eventually([&silent] { return silent.accepted() > 0; });
    auto outcome = co_await (std::move(stop) || signalling::connect_signalling(url));
    co_return outcome.index() == 0;
  });
  EXPECT_TRUE(stopped_first);
  EXPECT_TRUE(silent.wait_peer_closed(5000ms));
}

TEST(SignallingConnect, UpgradeRequestIsPlain) {
  EchoServer server;
  struct Row {
    std::string path;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"", "/"}, {"/", "/"}, {"/ws", "/ws"}, {"/a/b?c=d&e", "/a/b?c=d&e"}};
  for (const auto& row : rows) {
    const std::string url = local_url(server.port(), row.path);
    const bool ok = run_client<bool>([url](asio::any_io_executor) -> awaitable<bool> {
      auto connection = co_await signalling::connect_signalling(url);
      co_return connection.ok();
    });
    EXPECT_TRUE(ok) << url;
  }
  ASSERT_TRUE(
      server.wait([&](const EchoServer::Seen& s) { return s.targets.size() == rows.size(); }));
  const auto seen = server.seen();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(seen.targets[i], rows[i].target);
    std::set<std::string> names;
    for (const auto& [name, value] : seen.headers[i]) {
      names.insert(name);
      if (name == "Host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
      }
    }
    // The handshake carries nothing beyond what the upgrade needs.
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                            "Sec-WebSocket-Version"}));
  }
}

TEST(SignallingConnect, MessagesRoundTrip) {
  EchoServer server(nullptr, "hola");
  const std::string url = local_url(server.port(), "/ws");
  const std::string big(300 * 1024, 'x');  // larger than any SDP the server accepts
  auto frames = run_client<std::vector<signalling::SignalFrame>>(
      [&](asio::any_io_executor) -> awaitable<std::vector<signalling::SignalFrame>> {
        auto connection = co_await signalling::connect_signalling(url);
        std::vector<signalling::SignalFrame> out;
        if (!connection) co_return out;
        auto& [writer, reader] = *connection;
        out.push_back(co_await reader.next());  // the server speaks first
        const std::vector<std::string> texts = {R"({"t":"register"})", "ñandú \r\n", big, "binary"};
        for (const std::string& text : texts) {
          auto sent = co_await writer.send_text(text);
          if (!sent) co_return out;
          out.push_back(co_await reader.next());
        }
        auto pinged = co_await writer.send_ping();
        if (!pinged) co_return out;
        auto closing = co_await writer.send_text("close");
        if (!closing) co_return out;
        for (int i = 0; i < 3; ++i) out.push_back(co_await reader.next());
        co_return out;
      });
  ASSERT_EQ(frames.size(), 8u);
  const std::vector<std::pair<signalling::SignalFrameKind, std::string>> expected = {
      {signalling::SignalFrameKind::text, "hola"},
      {signalling::SignalFrameKind::text, R"({"t":"register"})"},
      {signalling::SignalFrameKind::text, "ñandú \r\n"},
      {signalling::SignalFrameKind::text, big},
      {signalling::SignalFrameKind::binary, "bin"},
      {signalling::SignalFrameKind::close, ""},
      {signalling::SignalFrameKind::end, ""},
      {signalling::SignalFrameKind::end, ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(frames[i].kind, expected[i].first) << i;
    EXPECT_EQ(frames[i].data.size(), expected[i].second.size()) << i;
    EXPECT_TRUE(frames[i].data == expected[i].second) << i;
  }
  EXPECT_TRUE(server.wait([](const EchoServer::Seen& s) { return s.pings == 1; }));
}

TEST(SignallingConnect, ConcurrentSendsStayWhole) {
  EchoServer server;
  const std::string url = local_url(server.port());
  constexpr int kSenders = 8;
  constexpr int kEach = 20;
  auto received = run_client<std::vector<std::string>>(
      [&](asio::any_io_executor pool) -> awaitable<std::vector<std::string>> {
        auto connection = co_await signalling::connect_signalling(url);
        std::vector<std::string> out;
        if (!connection) co_return out;
        auto& [writer, reader] = *connection;
        // Several tasks on several threads share the writer; each message is big enough to need
        // several socket writes.
        std::vector<std::future<void>> done;
        for (int s = 0; s < kSenders; ++s) {
          done.push_back(asio::co_spawn(
              asio::make_strand(pool),
              [&writer, s]() -> awaitable<void> {
                for (int i = 0; i < kEach; ++i) {
                  auto sent =
                      co_await writer.send_text(std::to_string(s) + ":" + std::to_string(i) + ":" +
                                                std::string(20000, static_cast<char>('a' + s)));
                  if (!sent) co_return;
                }
              },
              asio::use_future));
        }
        for (int i = 0; i < kSenders * kEach; ++i) {
          auto frame = co_await reader.next();
          if (frame.kind != signalling::SignalFrameKind::text) break;
          out.push_back(frame.data);
        }
        for (auto& d : done) d.wait();
        co_return out;
      });
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kSenders * kEach));
  std::set<std::string> heads;
  for (const auto& text : received) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    ASSERT_NE(second, std::string::npos);
    const int s = std::stoi(text.substr(0, first));
    EXPECT_EQ(text.substr(second + 1), std::string(20000, static_cast<char>('a' + s)));
    heads.insert(text.substr(0, second));
  }
  EXPECT_EQ(heads.size(), received.size());
}

TEST(SignallingConnect, CancelledWaitLosesNothing) {
  EchoServer server;
  const std::string url = local_url(server.port());
  auto frames = run_client<std::vector<signalling::SignalFrame>>(
      [&](asio::any_io_executor) -> awaitable<std::vector<signalling::SignalFrame>> {
        auto connection = co_await signalling::connect_signalling(url);
        std::vector<signalling::SignalFrame> out;
        if (!connection) co_return out;
        auto& [writer, reader] = *connection;
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        // Nothing arrives: the timer wins and the read is given up.
        auto first = co_await (timer.async_wait(use_awaitable) || reader.next());
        if (first.index() != 0) co_return out;
        auto sent_uno = co_await writer.send_text("uno");
        if (!sent_uno) co_return out;
        // The echo comes after the given-up read, and with no read waiting for it; it must come
        // out exactly once.
        if (!co_await eventually([&server] { return server.seen().echoes == 1; })) co_return out;
        out.push_back(co_await reader.next());
        // The server hangs up on reading "drop"; whether the send itself is reported done or cut
        // short by that depends on which the client's stream sees first.
        (void)co_await writer.send_text("drop");
        out.push_back(co_await reader.next());
        out.push_back(co_await reader.next());
        co_return out;
      });
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].kind, signalling::SignalFrameKind::text);
  EXPECT_EQ(frames[0].data, "uno");
  // A server that drops the connection without a close frame: the end, then the end again.
  EXPECT_EQ(frames[1].kind, signalling::SignalFrameKind::end);
  EXPECT_EQ(frames[2].kind, signalling::SignalFrameKind::end);
}

TEST(SignallingConnect, ReleasingBothHalvesClosesWithoutCloseFrame) {
  EchoServer server;
  const std::string url = local_url(server.port());
  struct Step {
    bool connected = false;
    bool writer_alone_works = false;
  };
  const Step step = run_client<Step>([&](asio::any_io_executor) -> awaitable<Step> {
    Step out;
    auto connection = co_await signalling::connect_signalling(url);
    if (!connection) co_return out;
    out.connected = true;
    signalling::SignallingWriter writer = std::move(connection->writer);
    { signalling::SignallingReader reader = std::move(connection->reader); }
    // One half released: the connection stays open.
    out.writer_alone_works = (co_await writer.send_text("sigue")).ok();
    co_return out;
  });
  EXPECT_TRUE(step.connected);
  EXPECT_TRUE(step.writer_alone_works);
  ASSERT_TRUE(
      server.wait([](const EchoServer::Seen& s) { return s.ended_without_close_frame == 1; }));
  const auto seen = server.seen();
  EXPECT_EQ(seen.texts, std::vector<std::string>{"sigue"});
  EXPECT_EQ(seen.ended_with_close_frame, 0);
}

TEST(SignallingConnect, SendAfterServerLeftFails) {
  EchoServer server;
  const std::string url = local_url(server.port());
  const std::string error =
      run_client<std::string>([&](asio::any_io_executor) -> awaitable<std::string> {
        auto connection = co_await signalling::connect_signalling(url);
        if (!connection) co_return "no connection";
        auto& [writer, reader] = *connection;
        auto closing = co_await writer.send_text("close");
        if (!closing) co_return "first send failed";
        auto frame = co_await reader.next();
        if (frame.kind != signalling::SignalFrameKind::close) co_return "no close frame";
        // Bounded: the close handshake is over, so the next send fails at once.
        for (int i = 0; i < 50; ++i) {
          auto sent = co_await writer.send_text("x");
          if (!sent) co_return sent.error().text();
        }
        co_return "";
      });
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "no connection");
  EXPECT_NE(error, "first send failed");
  EXPECT_NE(error, "no close frame");
}

}  // namespace
}  // namespace tervol::session
