// The router refuses what does not fit a route before any handler runs: nothing is checked,
// counted, changed or logged.

#include <gtest/gtest.h>

#include "admin/forms.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::location;
using test::PanelFixture;

TEST(AdminRouter, Rejections) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string method, target, body, content_type;
    unsigned status;
    std::string answer;
    std::string allow = {};
  };
  const std::vector<Case> cases = {
      {"GET", "/nada", "", "", 404, ""},
      {"GET", "/users/", "", "", 404, ""},
      {"GET", "/Login", "", "", 404, ""},
      {"POST", "/users/remove", "name=a", form, 404, ""},
      {"GET", "/logout", "", "", 405, "", "POST"},
      {"DELETE", "/login", "", "", 405, "", "GET,POST"},
      {"POST", "/dashboard", "", form, 405, "", "GET"},
      {"HEAD", "/", "", "", 405, "", "GET"},
      {"POST", "/users/delete", "name=a", "", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"POST", "/login", "user=a&pass=b", "text/plain", 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"POST", "/users/delete", "", form, 422, "Failed to deserialize form body: missing field `name`"},
      {"POST", "/users/delete", "nombre=a", form, 422, "Failed to deserialize form body: missing field `name`"},
      {"POST", "/users/add", "name=a&new=b", form, 422, "Failed to deserialize form body: missing field `confirm`"},
      {"POST", "/users/add", "confirm=b", form, 422, "Failed to deserialize form body: missing field `name`"},
      {"POST", "/users/reset", "name=a&new=b&new=c&confirm=c", form, 422,
       "Failed to deserialize form body: duplicate field `new`"},
      {"POST", "/login", "user=a", form, 422, "Failed to deserialize form body: missing field `pass`"},
      {"POST", "/kick", "", form, 422, "Failed to deserialize form body: missing field `id`"},
      {"POST", "/settings", "registration=on", form, 422,
       "Failed to deserialize form body: missing field `max_attempts`"},
      {"POST", "/settings", "max_attempts=-1", form, 422, "Failed to deserialize form body: invalid digit found in string"},
      {"POST", "/settings", "max_attempts=", form, 422,
       "Failed to deserialize form body: cannot parse integer from empty string"},
      {"POST", "/settings", "max_attempts=4294967296", form, 422,
       "Failed to deserialize form body: number too large to fit in target type"},
      {"POST", "/settings", "max_attempts=+", form, 422, "Failed to deserialize form body: invalid digit found in string"},
      {"POST", "/settings", "max_attempts=1.5", form, 422, "Failed to deserialize form body: invalid digit found in string"},
      {"POST", "/settings", "max_attempts=%2B%2B5", form, 422,
       "Failed to deserialize form body: invalid digit found in string"},
      {"POST", "/settings", "max_attempts=+5", form, 422, "Failed to deserialize form body: invalid digit found in string"},
      {"POST", "/password", "current=a&new=b&confirm=c&current=d", form, 422,
       "Failed to deserialize form body: duplicate field `current`"},
      {"POST", "/users/add", std::string(admin_body_limit + 1, 'x'), form, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"GET", "/users?ok=a&ok=b", "", "", 400, "Failed to deserialize query string: duplicate field `ok`"},
      {"GET", "/login?err=1&x=2&err=3", "", "", 400, "Failed to deserialize query string: duplicate field `err`"},
      {"GET", "/dashboard?err=a&err=b", "", "", 400, "Failed to deserialize query string: duplicate field `err`"},
  };
  for (const auto& c : cases) {
    PanelFixture panel;  // no account, no session: a refusal must not depend on them
    auto r = panel.request(c.method, c.target, c.body, std::nullopt, "127.0.0.1", c.content_type);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.target;
    EXPECT_EQ(r.header("Allow").value_or(""), c.allow) << c.method << " " << c.target;
    EXPECT_TRUE(panel.event_log().empty());
    EXPECT_TRUE(panel.state->attempts.empty());
  }
}

TEST(AdminRouter, AcceptedFormsReachTheHandler) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string target, body, content_type, location;
  };
  const std::vector<Case> cases = {
      // Without a session every guarded action answers the guard's redirect: the form fitted.
      {"/users/delete", "name=a&x=1", form, "/login"},
      {"/users/delete", "name=", form, "/login"},
      {"/settings", "max_attempts=%2B5", form, "/login"},
      {"/settings", "max_attempts=0", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "/login"},
      {"/kick", "id=1&&", form, "/login"},
      {"/logout", "", "", "/login"},
      {"/login", "user=nadie&pass=x", form, "/login?err=Usuario%20o%20contrase%C3%B1a%20incorrectos%2E"},
  };
  for (const auto& c : cases) {
    PanelFixture panel;
    auto r = panel.request("POST", c.target, c.body, std::nullopt, "127.0.0.1", c.content_type);
    EXPECT_EQ(r.status, 303u) << c.target << " " << c.body << ": " << r.body;
    EXPECT_EQ(location(r), c.location) << c.target;
  }
  PanelFixture panel;
  auto page = panel.request("GET", "/users?foo=1");
  EXPECT_EQ(page.status, 303u);
  auto login = panel.request("GET", "/login?foo=1&err=%3Cb%3E");
  EXPECT_EQ(login.status, 200u);
  EXPECT_NE(login.body.find("<div class=\"msg err\">&lt;b&gt;</div>"), std::string::npos);
}

TEST(AdminRouter, FormDecoding) {
  EXPECT_EQ(decode_form_pairs("a=1&&b&c=x+y%21&%6E=%zz"),
            (FormPairs{{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"n", "%zz"}}));
  auto settings = decode_settings_form(decode_form_pairs("max_attempts=%2B5&registration="));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->max_attempts, 5u);
  EXPECT_EQ(settings->registration, "");
  auto off = decode_settings_form(decode_form_pairs("max_attempts=4294967295"));
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->registration.has_value());
  EXPECT_EQ(off->max_attempts, 4294967295u);
  // The first fault in body order wins, before any missing key is looked at.
  auto twice = decode_reset_password_form(decode_form_pairs("confirm=1&confirm=2"));
  EXPECT_EQ(twice.error().text(), "duplicate field `confirm`");
  auto flash = decode_flash(decode_form_pairs("err=%C3%B1&ok=bien"));
  ASSERT_TRUE(flash.ok());
  EXPECT_EQ(flash->err, "ñ");
  EXPECT_EQ(flash->ok, "bien");
}

}  // namespace
}  // namespace tervol::admin
