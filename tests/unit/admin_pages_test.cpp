// The page toolkit: escaping, percent-encoding, message boxes and redirects, the page frame.

#include <gtest/gtest.h>

#include "admin/flash.hpp"
#include "admin/page_frame.hpp"
#include "admin/response.hpp"
#include "admin/web_text.hpp"

namespace tervol::admin {
namespace {

TEST(AdminPages, HtmlEscape) {
  EXPECT_EQ(html_escape("a&lt;"), "a&amp;lt;");
  EXPECT_EQ(html_escape("<b>\"x\" 'y'</b>"), "&lt;b&gt;&quot;x&quot; &#39;y&#39;&lt;/b&gt;");
  EXPECT_EQ(html_escape("ñ plain"), "ñ plain");
}

TEST(AdminPages, ScriptStringEscape) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"ana.b_c-1", "ana.b_c-1"},
      {"a'b", "a\\u0027b"},
      {"');alert(1);('", "\\u0027\\u0029\\u003balert\\u00281\\u0029\\u003b\\u0028\\u0027"},
      {"</script>", "\\u003c\\u002fscript\\u003e"},
      {"x\\y\"z", "x\\u005cy\\u0022z"},
      {"ñ", "\\u00f1"},
      {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
      {"a\nb\xE2\x80\xA8", "a\\u000ab\\u2028"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_escape(c.in), c.out) << c.in;
  // What goes into the attribute has nothing left for html_escape to change.
  EXPECT_EQ(html_escape(js_string_escape("\"&'<>")), js_string_escape("\"&'<>"));
}

TEST(AdminPages, PercentEncode) {
  EXPECT_EQ(percent_encode("Usuario creado."), "Usuario%20creado%2E");
  EXPECT_EQ(percent_encode("ñ"), "%C3%B1");
  EXPECT_EQ(percent_encode("a+b"), "a%2Bb");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(AdminPages, QueryParam) {
  struct Case {
    std::string query, key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"ok=1&err=x%20y", "err", "x y"}, {"xerr=1", "err", std::nullopt}, {"err", "err", std::nullopt},
      {"err=a&err=b", "err", "a"},      {"err=100%", "err", "100%"},     {"err=%zz", "err", "%zz"},
      {"err=a+b", "err", "a b"},        {"err=", "err", ""},             {"", "err", std::nullopt},
      {"a=1&&err=%C3%B1", "err", "ñ"},  {"err=%FF", "err", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query;
}

TEST(AdminPages, MessageBoxes) {
  EXPECT_EQ(flash_box({"bien", "mal"}), "<div class=\"msg err\">mal</div>");
  EXPECT_EQ(flash_box({"bien", ""}), "<div class=\"msg ok\">bien</div>");
  EXPECT_EQ(flash_box({"", ""}), "");
  EXPECT_EQ(flash_box({"", "<b>x</b>"}), "<div class=\"msg err\">&lt;b&gt;x&lt;/b&gt;</div>");
  EXPECT_EQ(flash_query({"a+b ñ", ""}), "ok=a%2Bb%20%C3%B1");
  // Encoding and decoding give the message back unchanged.
  for (std::string m : {"Contraseña restablecida; deberá cambiarla al entrar.", "a+b=c&d%", "100 % «x»"}) {
    EXPECT_EQ(query_param(flash_query({m, ""}), "ok"), m);
  }
}

TEST(AdminPages, RedirectWithMessage) {
  auto r = redirect_with_message("/users", "err", "Las contraseñas no coinciden.");
  EXPECT_EQ(r.status, 303u);
  EXPECT_EQ(r.header("Location"), "/users?err=Las%20contrase%C3%B1as%20no%20coinciden%2E");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(redirect_with_message("/dashboard", "ok", "Host expulsado.").header("location"),
            "/dashboard?ok=Host%20expulsado%2E");
}

TEST(AdminPages, Frame) {
  const std::string login = render_page("a&b", std::nullopt, "<p>x</p>");
  EXPECT_NE(login.find("<title>a&amp;b</title>"), std::string::npos);
  EXPECT_EQ(login.find("<nav"), std::string::npos);
  EXPECT_TRUE(login.starts_with("<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\">"));
  EXPECT_TRUE(login.ends_with("</head><body><main><p>x</p></main></body></html>"));
  EXPECT_NE(login.find("@media (prefers-color-scheme:dark)"), std::string::npos);

  const std::string page = render_page("Panel", "<x>", "");
  EXPECT_NE(page.find("<nav><b>Tervol Link · Admin</b><a href=\"/dashboard\">Panel</a><a href=\"/users\">Usuarios y "
                      "contraseñas</a>\n<span class=\"sp\"></span><span>&lt;x&gt;</span><form method=\"post\" "
                      "action=\"/logout\"><button class=\"ghost\">Salir</button></form></nav>"),
            std::string::npos);
  auto answer = page_response(page);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tervol::admin
