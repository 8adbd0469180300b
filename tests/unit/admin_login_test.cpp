// Logging in: the per-address lockout (on the fixture's clock, no waiting), sessions and their
// cookie, and the bounds of the two in-memory maps.

#include <gtest/gtest.h>

#include <regex>

#include "admin/login_attempts.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::cheap_hash;
using test::location;
using test::PanelFixture;

const std::string wrong = "/login?err=Usuario%20o%20contrase%C3%B1a%20incorrectos%2E";

std::string locked(std::uint64_t seconds) {
  return "/login?err=Demasiados%20intentos%2E%20Espera%20" + std::to_string(seconds) + "%20s%2E";
}

PanelFixture with_ana() { return PanelFixture({{"ana", cheap_hash("secreto-123"), false}}); }

TEST(AdminLogin, LockoutSteps) {
  // Each step: seconds advanced before the attempt, the password, the answer, failures after it.
  struct Step {
    std::uint64_t advance;
    std::string pass;
    std::string answer;
    std::uint32_t failures;
  };
  const std::vector<Step> steps = {
      {0, "x", wrong, 1},
      {10, "x", wrong, 2},
      {299, "x", wrong, 3},       // within 300 s of the one before
      {300, "x", wrong, 4},       // exactly 300 s: still the same window
      {1, "x", wrong, 5},         // the fifth: the address is locked now
      {0, "secreto-123", locked(300), 5},  // the right password changes nothing
      {120, "x", locked(180), 5},
      {179, "x", locked(1), 5},
      {1, "x", wrong, 6},         // 300 s after the fifth: one attempt is checked again, and fails
      {299, "x", locked(1), 6},   // locked for another 300 s
      {301, "x", wrong, 1},       // more than 300 s after the last failure: a new window
  };
  auto panel = with_ana();
  std::size_t logged = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    panel.now += steps[i].advance;
    auto r = panel.request("POST", "/login", "user=ana&pass=" + steps[i].pass, std::nullopt, "10.0.0.7");
    EXPECT_EQ(location(r), steps[i].answer) << "step " << i;
    EXPECT_EQ(panel.state->attempts.at("10.0.0.7").failures, steps[i].failures) << "step " << i;
    // A refused address writes no log line.
    if (steps[i].answer == wrong) ++logged;
    EXPECT_EQ(panel.event_log().size(), logged) << "step " << i;
  }
}

TEST(AdminLogin, SuccessClearsTheCountAndAddressesCountApart) {
  auto panel = with_ana();
  for (int i = 0; i < 4; ++i) panel.request("POST", "/login", "user=ana&pass=x", std::nullopt, "10.0.0.1");
  EXPECT_TRUE(panel.login("ana", "secreto-123", "10.0.0.1"));
  EXPECT_FALSE(panel.state->attempts.contains("10.0.0.1"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(location(panel.request("POST", "/login", "user=ana&pass=x", std::nullopt, "10.0.0.1")), wrong);
  }
  // Four more failures were not enough: the fifth locks.
  EXPECT_TRUE(panel.login("ana", "secreto-123", "10.0.0.1"));
  for (int i = 0; i < 5; ++i) panel.request("POST", "/login", "user=ana&pass=x", std::nullopt, "::1");
  EXPECT_EQ(location(panel.request("POST", "/login", "user=ana&pass=secreto-123", std::nullopt, "::1")), locked(300));
  EXPECT_TRUE(panel.login("ana", "secreto-123", "127.0.0.1"));
}

TEST(AdminLogin, FailureAnswersAndLogLines) {
  auto panel = with_ana();
  auto unknown = panel.request("POST", "/login", "user=" + std::string(40, 'n') + "&pass=x", std::nullopt, "10.1.1.1");
  auto bad = panel.request("POST", "/login", "user=ana&pass=x", std::nullopt, "2001:db8::1");
  EXPECT_EQ(location(unknown), wrong);
  EXPECT_EQ(location(bad), wrong);
  EXPECT_FALSE(unknown.header("Set-Cookie"));
  auto log = panel.event_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with(" UTC  Login fallido de panel desde 2001:db8::1 (usuario «ana»)")) << log[0];
  EXPECT_TRUE(log[1].ends_with(" UTC  Login fallido de panel desde 10.1.1.1 (usuario «" + std::string(32, 'n') + "»)"))
      << log[1];
  // 32 characters, not bytes: twenty letters and thirteen "ñ" keep twelve of them.
  std::string encoded_n;
  for (int i = 0; i < 13; ++i) encoded_n += "%C3%B1";
  panel.request("POST", "/login", "user=" + std::string(20, 'a') + encoded_n + "&pass=x", std::nullopt, "10.1.1.2");
  std::string twelve_n;
  for (int i = 0; i < 12; ++i) twelve_n += "ñ";
  EXPECT_TRUE(panel.event_log()[0].ends_with("(usuario «" + std::string(20, 'a') + twelve_n + "»)"))
      << panel.event_log()[0];
  // A stored hash that does not parse is a wrong password.
  PanelFixture broken({{"rota", "no es un hash", false}});
  EXPECT_EQ(location(broken.request("POST", "/login", "user=rota&pass=no%20es%20un%20hash")), wrong);
}

TEST(AdminLogin, SuccessSetsCookieAndGoesOn) {
  PanelFixture panel({{"ana", cheap_hash("secreto-123"), false}, {"admin", cheap_hash("inicial-1"), true}});
  auto r = panel.request("POST", "/login", "user=ana&pass=secreto-123", std::nullopt, "10.0.0.9");
  EXPECT_EQ(location(r), "/dashboard");
  const std::string cookie(r.header("Set-Cookie").value_or(""));
  EXPECT_TRUE(std::regex_match(cookie, std::regex("rd_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600")))
      << cookie;
  EXPECT_TRUE(panel.event_log()[0].ends_with(" UTC  Login de panel: ana desde 10.0.0.9"));
  EXPECT_EQ(location(panel.request("POST", "/login", "user=admin&pass=inicial-1")), "/password");
  // Names are compared byte for byte: no trimming, case counts.
  EXPECT_EQ(location(panel.request("POST", "/login", "user=Ana&pass=secreto-123")), wrong);
  EXPECT_EQ(location(panel.request("POST", "/login", "user=ana+&pass=secreto-123")), wrong);
  // Two logins, two sessions, both good.
  auto a = panel.login("ana", "secreto-123");
  auto b = panel.login("ana", "secreto-123");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(panel.request("GET", "/dashboard", "", a).status, 200u);
  EXPECT_EQ(panel.request("GET", "/dashboard", "", b).status, 200u);
  // Two accounts of one name: the first is the one that logs in.
  PanelFixture twins({{"x", cheap_hash("uno-111111"), false}, {"x", cheap_hash("dos-222222"), false}});
  EXPECT_TRUE(twins.login("x", "uno-111111"));
  EXPECT_FALSE(twins.login("x", "dos-222222"));
}

TEST(AdminLogin, CookieHeaderReading) {
  const std::string t(64, 'a');
  struct Case {
    server::Headers headers;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {{{"Cookie", "a=1; rd_session=" + t}}, t},
      {{{"cookie", "  rd_session=" + t + "  ; b=2"}}, t},
      {{{"Cookie", "RD_SESSION=" + t}}, std::nullopt},
      {{{"Cookie", "rd_session=; rd_session=" + t}}, ""},
      {{{"Cookie", "x=1"}, {"Cookie", "rd_session=" + t}}, std::nullopt},  // only the first header counts
      {{{"Cookie", "rd_session=\"" + t + "\""}}, "\"" + t + "\""},
      {{{"Cookie", "rd_session=" + t + "\x01"}}, std::nullopt},
      {{{"Cookie", "rd_session=\xc3\xb1"}}, std::nullopt},
      {{{"Cookie", "a=1;\trd_session=" + t}}, t},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_token(c.headers), c.token) << c.headers.size();
}

TEST(AdminLogin, SessionLifetime) {
  auto panel = with_ana();
  auto token = panel.login("ana", "secreto-123");
  ASSERT_TRUE(token);
  panel.now += 3599;
  EXPECT_EQ(panel.request("GET", "/dashboard", "", token).status, 200u);  // and a new hour
  panel.now += 3600;
  EXPECT_EQ(panel.request("GET", "/dashboard", "", token).status, 200u);
  panel.now += 3601;
  EXPECT_EQ(location(panel.request("GET", "/dashboard", "", token)), "/login");
  EXPECT_FALSE(panel.state->sessions.contains(*token));  // removed at that lookup

  // Before 1970 the clock says nothing about expiry.
  auto other = panel.login("ana", "secreto-123");
  panel.state->clock = []() -> std::optional<std::uint64_t> { return std::nullopt; };
  EXPECT_EQ(panel.request("GET", "/dashboard", "", other).status, 200u);
}

TEST(AdminLogin, RootAndLogout) {
  auto panel = with_ana();
  EXPECT_EQ(location(panel.request("GET", "/")), "/login");
  auto token = panel.login("ana", "secreto-123");
  EXPECT_EQ(location(panel.request("GET", "/", "", token)), "/dashboard");
  auto out = panel.request("POST", "/logout", "", token, "127.0.0.1", "");
  EXPECT_EQ(location(out), "/login");
  EXPECT_EQ(out.header("Set-Cookie"), "rd_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  EXPECT_EQ(location(panel.request("GET", "/dashboard", "", token)), "/login");
  auto again = panel.request("POST", "/logout", "", std::nullopt, "127.0.0.1", "");
  EXPECT_EQ(location(again), "/login");
  EXPECT_EQ(again.header("Set-Cookie"), "rd_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  EXPECT_EQ(panel.event_log().size(), 1u);  // the login; logging out writes nothing
}

TEST(AdminLogin, MapsStayBounded) {
  AttemptMap attempts;
  const std::uint64_t t = 1'000'000;
  count_failure(attempts, "10.0.0.1", t, 3);
  count_failure(attempts, "10.0.0.2", t + 100, 3);
  count_failure(attempts, "10.0.0.3", t + 200, 3);
  // Full: the oldest goes.
  count_failure(attempts, "10.0.0.4", t + 250, 3);
  EXPECT_EQ(attempts.size(), 3u);
  EXPECT_FALSE(attempts.contains("10.0.0.1"));
  // Windows that have passed are swept first, whatever the bound.
  count_failure(attempts, "10.0.0.5", t + 520, 100);
  EXPECT_EQ(attempts.size(), 2u);  // .2 and .3 expired (last failure more than 300 s ago)
  EXPECT_TRUE(attempts.contains("10.0.0.4"));

  auto panel = with_ana();
  panel.state->session_capacity = 2;
  auto a = panel.login("ana", "secreto-123");
  panel.now += 10;
  auto b = panel.login("ana", "secreto-123");
  panel.now += 10;
  auto c = panel.login("ana", "secreto-123");
  EXPECT_EQ(panel.state->sessions.size(), 2u);
  EXPECT_FALSE(panel.state->sessions.contains(*a));  // the one closest to expiring went
  EXPECT_TRUE(panel.state->sessions.contains(*b) && panel.state->sessions.contains(*c));
  panel.now += 4000;
  auto d = panel.login("ana", "secreto-123");
  EXPECT_EQ(panel.state->sessions.size(), 1u);  // the expired two were swept
}

}  // namespace
}  // namespace tervol::admin
