// The panel's start: the initial account from the operator's password, the store written once,
// a notice instead of an account without that password, and the HTTP server on a real socket.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "admin/admin_http.hpp"
#include "admin/admin_panel.hpp"
#include "admin/password_hash.hpp"
#include "admin/user_store.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Captures what the start prints on standard output and standard error.
struct Printed {
  std::string out, err;
};

template <class F>
Printed capture(F f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

const std::string created = "[admin] Usuario inicial creado: admin (se te obligará a cambiar la contraseña al entrar)\n";

TEST(AdminPanelStart, InitialAccount) {
  struct Case {
    std::optional<std::string> content;  // nothing: no file
  };
  for (const auto& c : std::vector<Case>{{std::nullopt}, {""}, {"  \n"}, {"[]"}}) {
    TempDir dir;
    const auto path = (dir.path() / "admin_users.json").string();
    if (c.content) write_file(path, *c.content);
    std::shared_ptr<AdminState> state;
    auto printed = capture([&] {
      auto opened = open_admin_state(path, server::new_server_handle(), "La-inicial-1", system_clock());
      ASSERT_TRUE(opened.ok());
      state = *opened;
    });
    EXPECT_EQ(printed.out, created);
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(printed.out.find("La-inicial-1"), std::string::npos);
    auto stored = read_user_list(read_file(path));
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].name, "admin");
    EXPECT_TRUE((*stored)[0].must_change);
    EXPECT_TRUE(verify_password("La-inicial-1", (*stored)[0].hash));
    EXPECT_EQ(state->users, *stored);
    EXPECT_TRUE(verify_password("tervol-link: ninguna cuenta tiene esta contraseña", state->dummy_hash));

    // A second start with that store prints nothing and writes nothing.
    const std::string bytes = read_file(path);
    auto again = capture([&] { ASSERT_TRUE(open_admin_state(path, server::new_server_handle(), "otra-12345", system_clock()).ok()); });
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(read_file(path), bytes);
  }
}

TEST(AdminPanelStart, WithoutInitialPassword) {
  TempDir dir;
  const auto path = (dir.path() / "admin_users.json").string();
  auto printed = capture([&] {
    auto opened = open_admin_state(path, server::new_server_handle(), std::nullopt, system_clock());
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE((*opened)->users.empty());
  });
  EXPECT_EQ(printed.out, "");
  EXPECT_NE(printed.err.find("RD_ADMIN_PASSWORD"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AdminPanelStart, StoreThatCannotBeWritten) {
  TempDir dir;
  const auto path = (dir.path() / "falta" / "admin_users.json").string();
  auto opened = open_admin_state(path, server::new_server_handle(), "La-inicial-1", system_clock());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(),
            "no se pudo guardar el almacén de usuarios del panel «" + path + "» (No such file or directory)");
}

// The HTTP side on a real loopback socket: keep-alive, the body limit and a form answered.
TEST(AdminPanelStart, ServesHttp) {
  test::PanelFixture panel({{"ana", test::cheap_hash("secreto-123"), false}});
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, serve_admin_http(std::move(acceptor), panel.state), asio::detached);
  std::thread runner([&] { io.run(); });

  namespace http = boost::beast::http;
  asio::io_context client_io;
  asio::ip::tcp::socket socket(client_io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  boost::beast::flat_buffer buffer;
  auto exchange = [&](http::request<http::string_body> req) {
    req.set(http::field::host, "127.0.0.1");
    req.prepare_payload();
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  };
  http::request<http::string_body> login{http::verb::post, "/login", 11};
  login.set(http::field::content_type, "application/x-www-form-urlencoded");
  login.body() = "user=ana&pass=secreto-123";
  auto r1 = exchange(login);
  EXPECT_EQ(r1.result_int(), 303);
  EXPECT_EQ(r1[http::field::location], "/dashboard");
  auto cookie = std::string(r1[http::field::set_cookie]).substr(0, 75);
  // The same connection carries the next request.
  http::request<http::string_body> page{http::verb::get, "/users", 11};
  page.set(http::field::cookie, cookie);
  auto r2 = exchange(page);
  EXPECT_EQ(r2.result_int(), 200);
  EXPECT_EQ(r2[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(r2.body().find("<b>ana</b> (tú)"), std::string::npos);
  http::request<http::string_body> big{http::verb::post, "/users/add", 11};
  big.set(http::field::content_type, "application/x-www-form-urlencoded");
  big.body() = std::string(admin_body_limit + 1, 'x');
  auto r3 = exchange(big);
  EXPECT_EQ(r3.result_int(), 413);
  EXPECT_EQ(r3.body(), "Failed to buffer the request body: length limit exceeded");
  EXPECT_FALSE(r3.keep_alive());

  io.stop();
  runner.join();
}

// The serve mode's services run on one strand; a page being built must not hold it (nor the
// signalling that shares it). A dashboard request is kept inside its handler by holding the
// server-state lock, and meanwhile work posted to that strand still runs.
TEST(AdminPanelStart, ARequestDoesNotHoldTheServeStrand) {
  test::PanelFixture panel({{"ana", test::cheap_hash("secreto-123"), false}});
  const auto token = *panel.login("ana", "secreto-123");
  asio::io_context io(4);
  auto serve_strand = asio::make_strand(io);
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(serve_strand, serve_admin_http(std::move(acceptor), panel.state), asio::detached);
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });

  std::unique_lock server_lock(panel.server->mutex);
  panel.now += 100;  // the lookup moves the session's expiry: the request has reached its handler
  asio::io_context client_io;
  asio::ip::tcp::socket socket(client_io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string get = "GET /dashboard HTTP/1.1\r\nHost: x\r\nCookie: rd_session=" + token + "\r\n\r\n";
  asio::write(socket, asio::buffer(get));
  auto in_handler = [&] {
    std::lock_guard lock(panel.state->sessions_mutex);
    return panel.state->sessions.at(token).expires == panel.now + session_ttl_secs;
  };
  for (int i = 0; i < 1000 && !in_handler(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(in_handler());

  std::promise<void> ran;
  asio::post(serve_strand, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  server_lock.unlock();
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> res;
  boost::beast::http::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 200);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace tervol::admin
