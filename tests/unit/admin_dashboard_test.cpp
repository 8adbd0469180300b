// The dashboard page, kick and settings over a real server state.

#include <gtest/gtest.h>

#include "admin/dashboard.hpp"
#include "admin/server_actions.hpp"
#include "server/turn_config.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::cheap_hash;
using test::location;
using test::PanelFixture;
namespace ip = boost::asio::ip;

struct Dashboard : PanelFixture {
  Dashboard() : PanelFixture({{"root", cheap_hash("raiz-123456"), false}}) { token = login("root", "raiz-123456"); }

  void add_host(const std::string& id, const std::string& addr, std::uint64_t since, std::uint64_t conn = 0) {
    std::lock_guard lock(server->mutex);
    server->state.hosts[id] = server::HostEntry{{ip::make_address(addr), 40000}, conn, since};
  }
  std::string page(const std::string& target = "/dashboard") { return request("GET", target, "", token).body; }
  std::optional<std::string> token;
};

TEST(AdminDashboard, TimeOnline) {
  struct Case {
    std::uint64_t now, since;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1000, 995, "00:00:05"},
      {100000, 100000 - (25 * 3600 + 3 * 60 + 4), "25:03:04"},
      {400000, 40000, "100:00:00"},
      {1000, 2000, "00:00:00"},  // a registration in the future (the clock went back)
  };
  for (const auto& c : cases) EXPECT_EQ(time_online(c.now, c.since), c.text);
}

TEST(AdminDashboard, HostRowsNewestFirst) {
  Dashboard d;
  EXPECT_NE(d.page().find("<tr><td colspan=\"4\" class=\"hint\">Ningún host conectado.</td></tr>"), std::string::npos);
  d.add_host("111111111", "10.0.0.1", d.now - 30);
  d.add_host("333333333", "2001:db8::7", d.now - 10);
  d.add_host("222222222", "10.0.0.2", d.now - 20);
  const std::string html = d.page();
  EXPECT_EQ(html.find("Ningún host conectado."), std::string::npos);
  const auto a = html.find("<b>333333333</b>"), b = html.find("<b>222222222</b>"), c = html.find("<b>111111111</b>");
  EXPECT_TRUE(a < b && b < c) << html;
  EXPECT_NE(html.find("<tr><td><b>333333333</b></td><td>2001:db8::7</td><td>00:00:10</td><td><form method=\"post\" "
                      "action=\"/kick\"><input type=\"hidden\" name=\"id\" value=\"333333333\"><button class=\"bad\" "
                      "onclick=\"return confirm('¿Expulsar al host 333333333?')\">Expulsar</button></form></td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"stat\"><b>3</b>Hosts online</div>"), std::string::npos);
}

TEST(AdminDashboard, CountersLogTurnAndSettings) {
  Dashboard d;
  {
    std::lock_guard lock(d.server->mutex);
    auto& s = d.server->state;
    s.hosts_registered = 17;
    s.connect_requests = 4;
    s.registration = false;
    s.max_attempts = 7;
    s.event_log.clear();
    for (int i = 0; i < 100; ++i) server::log_event(s, "línea " + std::to_string(i), 3600);
    server::log_event(s, "<script>alert(1)</script>", 7200);
  }
  const std::string html = d.page("/dashboard?ok=Host%20expulsado%2E");
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"10\"><div class=\"msg ok\">Host expulsado.</div>"
                      "<h1>Estado del servidor</h1>\n"),
            std::string::npos);
  EXPECT_NE(html.find("<div class=\"stat\"><b>17</b>Hosts registrados (total)</div><div class=\"stat\"><b>4</b>"
                      "Solicitudes de conexión</div></div>"),
            std::string::npos);
  EXPECT_NE(html.find("<pre>02:00:00 UTC  &lt;script&gt;alert(1)&lt;/script&gt;\n01:00:00 UTC  línea 99\n"),
            std::string::npos);
  EXPECT_EQ(html.find("línea 0\n"), std::string::npos);  // the log keeps 100 lines
  EXPECT_NE(html.find("<input type=\"checkbox\" name=\"registration\" > Permitir registrar nuevos hosts"),
            std::string::npos);
  EXPECT_NE(html.find("name=\"max_attempts\" min=\"1\" max=\"1000\" value=\"7\""), std::string::npos);
  EXPECT_NE(html.find("<p style=\"margin:0\">No configurado: solo conexión directa (P2P con STUN). Las redes con NAT "
                      "simétrico no podrán conectar.</p>"),
            std::string::npos);

  auto turn = std::make_shared<server::TurnConfig>();
  turn->urls = {"turn:a.example:3478?transport=udp", "turns:<b>:5349"};
  turn->secret = std::string(16, 's');
  turn->ttl_secs = 7200;
  {
    std::lock_guard lock(d.server->mutex);
    d.server->state.turn = turn;
    d.server->state.registration = true;
  }
  const std::string with_turn = d.page();
  EXPECT_NE(with_turn.find("<p style=\"margin:0\">TURN externo: turn:a.example:3478?transport=udp, turns:&lt;b&gt;:5349; "
                           "credenciales válidas 2 h</p>"),
            std::string::npos)
      << with_turn;
  EXPECT_NE(with_turn.find("name=\"registration\" checked>"), std::string::npos);
}

TEST(AdminDashboard, Kick) {
  Dashboard d;
  d.add_host("123456789", "10.0.0.1", d.now);
  EXPECT_EQ(location(d.request("POST", "/kick", "id=123456789", d.token)), "/dashboard?ok=Host%20expulsado%2E");
  EXPECT_EQ(d.page().find("<b>123456789</b>"), std::string::npos);
  EXPECT_TRUE(d.event_log()[0].ends_with(" UTC  Admin expulsó al host 123456789"));
  const auto lines = d.event_log().size();
  EXPECT_EQ(location(d.request("POST", "/kick", "id=123456789", d.token)),
            "/dashboard?err=El%20host%20ya%20no%20est%C3%A1%20conectado%2E");
  EXPECT_EQ(d.event_log().size(), lines);
  EXPECT_EQ(location(d.request("POST", "/kick", "id=123456789")), "/login");
}

TEST(AdminDashboard, Settings) {
  struct Case {
    std::string body;
    bool registration;
    std::uint32_t max_attempts;
  };
  const std::vector<Case> cases = {
      {"max_attempts=0", false, 1},
      {"registration=on&max_attempts=1000", true, 1000},
      {"registration=&max_attempts=5000", true, 1000},
      {"registration=on&max_attempts=7", true, 7},
      {"max_attempts=4294967295", false, 1000},
  };
  for (const auto& c : cases) {
    Dashboard d;
    EXPECT_EQ(location(d.request("POST", "/settings", c.body, d.token)), "/dashboard?ok=Ajustes%20guardados%2E");
    std::lock_guard lock(d.server->mutex);
    EXPECT_EQ(d.server->state.registration, c.registration) << c.body;
    EXPECT_EQ(d.server->state.max_attempts, c.max_attempts) << c.body;
    EXPECT_TRUE(d.server->state.event_log.front().ends_with(
        " UTC  root cambió ajustes: registro=" + std::string(c.registration ? "true" : "false") +
        ", max_intentos=" + std::to_string(c.max_attempts)))
        << d.server->state.event_log.front();
  }
}

TEST(AdminDashboard, SnapshotCopiesUnderTheLockAndFormatsAfter) {
  server::ServerState state;
  state.hosts["100000001"] = server::HostEntry{{ip::make_address("::1"), 1}, 5, 10};
  state.hosts_registered = 2;
  auto snapshot = take_dashboard_snapshot(state);
  state.hosts.clear();  // what the page shows no longer depends on the state
  ASSERT_EQ(snapshot.hosts.size(), 1u);
  EXPECT_EQ(snapshot.hosts[0].ip.to_string(), "::1");
  EXPECT_EQ(hosts_table_rows(snapshot.hosts, 15).find("<td>::1</td><td>00:00:05</td>") != std::string::npos, true);
  EXPECT_EQ(event_log_text({"a<b", "c"}), "a&lt;b\nc\n");
  EXPECT_EQ(event_log_text({}), "");
}

}  // namespace
}  // namespace tervol::admin
