// What keeps the panel's forms to its own pages and its admins: the origin of every POST, the
// bound on Argon2 work at once, event-log lines that a typed name cannot break, and the headers
// of every answer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "admin/origin_check.hpp"
#include "core/utf8.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::cheap_hash;
using test::location;
using test::PanelFixture;

TEST(AdminOrigin, Table) {
  struct Case {
    std::optional<std::string> origin, referer, host;
    bool own;
  };
  const std::string here = "127.0.0.1:8081";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, here, true},  // a command-line client: the cookie decides
      {std::nullopt, std::nullopt, std::nullopt, true},
      {"http://127.0.0.1:8081", std::nullopt, here, true},
      {"HTTP://127.0.0.1:8081", std::nullopt, here, true},
      {" http://127.0.0.1:8081 ", std::nullopt, here, true},
      {"http://127.0.0.1:8082", std::nullopt, here, false},  // another port of the same host
      {"http://127.0.0.1", std::nullopt, here, false},
      {"https://127.0.0.1:8081", std::nullopt, here, false},
      {"http://localhost:8081", std::nullopt, here, false},
      {"null", std::nullopt, here, false},
      {"", std::nullopt, here, false},
      {"http://127.0.0.1:8081/", std::nullopt, here, false},  // an Origin has no path
      {"http://user@127.0.0.1:8081", std::nullopt, here, false},
      {"ftp://127.0.0.1:8081", std::nullopt, "127.0.0.1:8081", false},
      {"http://127.0.0.1:8081", std::nullopt, std::nullopt, false},  // no Host: nothing to match
      {"http://127.0.0.1:8081", std::nullopt, "127.0.0.1:8081:1", false},
      // Default ports, names without case, IPv6 in brackets.
      {"http://panel.example", std::nullopt, "panel.example", true},
      {"http://panel.example", std::nullopt, "panel.example:80", true},
      {"http://panel.example:80", std::nullopt, "PANEL.example", true},
      {"http://panel.example", std::nullopt, "panel.example:8081", false},
      {"http://otro.panel.example", std::nullopt, "panel.example", false},  // a sibling subdomain
      {"http://[::1]:8081", std::nullopt, "[::1]:8081", true},
      {"http://[::1]:8081", std::nullopt, "[::2]:8081", false},
      // Referer only without an Origin; its path and query do not matter.
      {std::nullopt, "http://127.0.0.1:8081/users?ok=1", here, true},
      {std::nullopt, "http://127.0.0.1:8081", here, true},
      {std::nullopt, "http://127.0.0.1:9000/trampa.html", here, false},
      {std::nullopt, "about:blank", here, false},
      {std::nullopt, "http://127.0.0.1:8081@127.0.0.1:9000/", here, false},
      {"http://127.0.0.1:9000", "http://127.0.0.1:8081/users", here, false},  // Origin wins
      {"http://127.0.0.1:8081", "http://127.0.0.1:9000/", here, true},
  };
  for (const auto& c : cases) {
    server::Headers headers;
    if (c.host) headers.push_back({"Host", *c.host});
    if (c.origin) headers.push_back({"Origin", *c.origin});
    if (c.referer) headers.push_back({"Referer", *c.referer});
    EXPECT_EQ(from_own_origin(headers, "http"), c.own)
        << c.origin.value_or("-") << " | " << c.referer.value_or("-") << " | " << c.host.value_or("-");
  }
}

// "root" logged in, "ana" beside it, a host registered, registration on.
struct Panel : PanelFixture {
  Panel() : PanelFixture({{"root", cheap_hash("raiz-123456"), false}, {"ana", cheap_hash("secreto-123"), false}}) {
    token = *login("root", "raiz-123456");
    std::lock_guard lock(server->mutex);
    server->state.hosts.emplace("123456789", server::HostEntry{});
  }

  Response post(const std::string& path, const std::string& body, const server::Headers& extra) {
    AdminRequest r{"POST", path, extra, body, "127.0.0.1"};
    r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    r.headers.push_back({"Cookie", "rd_session=" + token});
    return answer_admin_request(*state, r);
  }

  std::string token;
};

const std::vector<std::pair<std::string, std::string>> every_post = {
    {"/users/add", "name=eva&new=correcto-caballo-9&confirm=correcto-caballo-9"},
    {"/users/delete", "name=ana"},
    {"/users/reset", "name=ana&new=correcto-caballo-9&confirm=correcto-caballo-9"},
    {"/password", "current=raiz-123456&new=correcto-caballo-9&confirm=correcto-caballo-9"},
    {"/kick", "id=123456789"},
    {"/settings", "max_attempts=1"},
    {"/logout", ""},
    {"/login", "user=root&pass=mala"},
};

TEST(AdminOrigin, ForeignPostsChangeNothing) {
  const std::vector<server::Headers> foreign = {
      {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:9000"}},
      {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1:9000/trampa.html"}},
      {{"Host", "127.0.0.1:8081"}, {"Origin", "null"}},
  };
  for (const auto& headers : foreign) {
    for (const auto& [path, body] : every_post) {
      Panel panel;
      const auto users = panel.state->users;
      const auto logged = panel.event_log();
      auto r = panel.post(path, body, headers);
      EXPECT_EQ(r.status, 403u) << path;
      EXPECT_EQ(r.body, "Petición rechazada: no viene de una página de este panel.");
      EXPECT_FALSE(r.header("Set-Cookie")) << path;
      EXPECT_EQ(panel.state->users, users) << path;
      EXPECT_FALSE(std::filesystem::exists(panel.state->data_path)) << path;
      EXPECT_EQ(panel.event_log(), logged) << path;
      EXPECT_TRUE(panel.state->attempts.empty()) << path;
      EXPECT_EQ(panel.state->sessions.size(), 1u) << path;
      std::lock_guard lock(panel.server->mutex);
      EXPECT_TRUE(panel.server->state.hosts.contains("123456789")) << path;
      EXPECT_TRUE(panel.server->state.registration) << path;
      EXPECT_NE(panel.server->state.max_attempts, 1u) << path;
    }
  }
}

TEST(AdminOrigin, OwnPagesAndPlainClientsAreServed) {
  const std::vector<server::Headers> own = {
      {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:8081"}},
      {{"Host", "127.0.0.1:8081"}, {"Referer", "http://127.0.0.1:8081/users"}},
      {},
  };
  for (const auto& headers : own) {
    for (const auto& [path, body] : every_post) {
      Panel panel;
      auto r = panel.post(path, body, headers);
      EXPECT_EQ(r.status, 303u) << path;
    }
    Panel panel;
    EXPECT_EQ(location(panel.post("/users/add", every_post[0].second, headers)), "/users?ok=Usuario%20creado%2E");
  }
  // Pages are read with GET whatever their origin.
  Panel panel;
  AdminRequest page{"GET", "/users", {{"Host", "127.0.0.1:8081"}, {"Origin", "http://127.0.0.1:9000"}}, {}, "127.0.0.1"};
  page.headers.push_back({"Cookie", "rd_session=" + panel.token});
  EXPECT_EQ(answer_admin_request(*panel.state, page).status, 200u);
}

std::string busy(const std::string& path) {
  return path + "?err=Demasiados%20intentos%2E%20Espera%201%20s%2E";
}

TEST(AdminHashSlots, PastTheBoundNothingIsHashedOrCounted) {
  Panel panel;
  std::vector<HashSlots::Ticket> held;
  while (auto ticket = panel.state->hash_slots.try_take()) held.push_back(std::move(*ticket));
  EXPECT_EQ(held.size(), max_concurrent_hashes);
  const auto logged = panel.event_log();

  const std::vector<std::pair<std::size_t, std::string>> refused = {
      {7, "/login"}, {0, "/users"}, {2, "/users"}, {3, "/password"}};
  for (const auto& [index, page] : refused) {
    const auto& [path, body] = every_post[index];
    EXPECT_EQ(location(panel.post(path, body, {})), busy(page)) << path;
  }
  // The right password is not checked either; no failure is counted, no line logged.
  EXPECT_EQ(location(panel.request("POST", "/login", "user=ana&pass=secreto-123")), busy("/login"));
  EXPECT_TRUE(panel.state->attempts.empty());
  EXPECT_EQ(panel.event_log(), logged);
  EXPECT_EQ(panel.state->users.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(panel.state->data_path));

  // One slot given back: one check at a time goes through again, and gives its slot back.
  held.pop_back();
  EXPECT_TRUE(panel.login("ana", "secreto-123"));
  EXPECT_EQ(location(panel.post("/users/add", every_post[0].second, {})), "/users?ok=Usuario%20creado%2E");
  EXPECT_EQ(panel.state->hash_slots.in_use(), max_concurrent_hashes - 1);
}

TEST(AdminHashSlots, BoundHoldsAcrossThreads) {
  HashSlots slots(2);
  std::atomic<std::size_t> most{0};
  std::atomic<std::size_t> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto ticket = slots.try_take();
        if (!ticket) continue;
        ++taken;
        std::size_t now = slots.in_use();
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2u);
  EXPECT_GT(taken.load(), 0u);
  EXPECT_EQ(slots.in_use(), 0u);
}

TEST(AdminEventLog, ControlCharactersCannotStartALine) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ana", "ana"},
      {"a\nb", "a" + r + "b"},
      {"a\r\n12:00:00 UTC  Login de panel: root", "a" + r + r + "12:00:00 UTC  Login de panel: root"},
      {std::string("\0\t\x1b[2J\x7f", 7), r + r + r + "[2J" + r},
      {"x\u0085y\u2028z\u2029", "x" + r + "y" + r + "z" + r},  // NEL, line and paragraph separators
      {"\u009F\u00A0\u200B", r + "\u00A0\u200B"},          // the last C1 control; others stay
      {"ñ\xFF", "ñ" + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::one_line_text(in), out) << in;

  // A typed name that would forge a line of its own on the dashboard.
  PanelFixture panel({{"ana", cheap_hash("secreto-123"), false}});
  panel.request("POST", "/login", "user=x%0A00%3A00%3A00+UTC++Login%0Dde&pass=y");
  const auto log = panel.event_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with("(usuario «x" + r + "00:00:00 UTC  Login" + r + "de»)")) << log[0];
  auto token = panel.login("ana", "secreto-123");
  auto page = panel.request("GET", "/dashboard", {}, token);
  EXPECT_EQ(page.body.find("\n00:00:00 UTC"), std::string::npos);
  EXPECT_NE(page.body.find("x" + r + "00:00:00 UTC  Login" + r + "de"), std::string::npos);
}

TEST(AdminHeaders, EveryAnswerForbidsCachingFramingAndSniffing) {
  Panel panel;
  struct Case {
    std::string method, target, body;
    bool session;
  };
  const std::vector<Case> cases = {
      {"GET", "/", "", false},          {"GET", "/login", "", false},         {"GET", "/login?err=x", "", false},
      {"GET", "/dashboard", "", true},  {"GET", "/dashboard", "", false},     {"GET", "/users", "", true},
      {"GET", "/password", "", true},   {"POST", "/login", "user=a&pass=b", false},
      {"POST", "/settings", "max_attempts=5", true},
      {"GET", "/nada", "", false},      {"GET", "/logout", "", false},        {"POST", "/kick", "", true},
  };
  for (const auto& c : cases) {
    auto r = panel.request(c.method, c.target, c.body, c.session ? std::optional(panel.token) : std::nullopt);
    EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store") << c.method << " " << c.target;
    EXPECT_EQ(r.header("X-Frame-Options").value_or(""), "DENY") << c.target;
    EXPECT_EQ(r.header("Content-Security-Policy").value_or(""), "frame-ancestors 'none'") << c.target;
    EXPECT_EQ(r.header("X-Content-Type-Options").value_or(""), "nosniff") << c.target;
  }
}

}  // namespace
}  // namespace tervol::admin
