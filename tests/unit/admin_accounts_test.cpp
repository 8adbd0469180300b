// The account pages and actions, through the router, with their store, sessions and log lines.

#include <gtest/gtest.h>

#include "admin/account_actions.hpp"
#include "admin/account_pages.hpp"
#include "admin/password_hash.hpp"
#include "admin/user_store.hpp"
#include "unit/admin_fixture.hpp"

namespace tervol::admin {
namespace {

using test::cheap_hash;
using test::location;
using test::PanelFixture;
using test::read_file;

const std::string good = "correcto-caballo-9";

std::string users_err(const std::string& encoded) { return "/users?err=" + encoded; }

// Two admins, "root" logged in.
struct Accounts : PanelFixture {
  Accounts() : PanelFixture({{"root", cheap_hash("raiz-123456"), false}, {"ana", cheap_hash("secreto-123"), false}}) {
    token = login("root", "raiz-123456");
  }
  Response post(const std::string& path, const std::string& body) { return request("POST", path, body, token); }
  std::vector<User> stored() { return *read_user_list(read_file(state->data_path)); }
  std::optional<std::string> token;
};

TEST(AdminAccounts, AddRefusals) {
  struct Case {
    std::string body, answer;
  };
  const std::string invalid = "Usuario%20inv%C3%A1lido%20%281%2D32%20caracteres%3A%20letras%2C%20n%C3%BAmeros%2C%20%2E%20"
                              "%5F%20%2D%29%2E";
  const std::vector<Case> cases = {
      {"name=Jos%C3%A9&new=" + good + "&confirm=" + good, users_err(invalid)},
      {"name=a+b&new=" + good + "&confirm=" + good, users_err(invalid)},
      {"name=ana!&new=" + good + "&confirm=" + good, users_err(invalid)},
      {"name=+++&new=" + good + "&confirm=" + good, users_err(invalid)},
      {"name=" + std::string(33, 'a') + "&new=" + good + "&confirm=" + good, users_err(invalid)},
      {"name=ana!&new=x&confirm=y", users_err(invalid)},  // the name is checked before the passwords
      {"name=eva&new=" + good + "&confirm=otra", users_err("Las%20contrase%C3%B1as%20no%20coinciden%2E")},
      {"name=eva&new=corto1&confirm=corto1",
       users_err("La%20contrase%C3%B1a%20debe%20tener%20al%20menos%2010%20caracteres%2E")},
      // The policy comes before the name's existence.
      {"name=ana&new=solo-letras&confirm=solo-letras", users_err("Debe%20combinar%20letras%20y%20n%C3%BAmeros%2E")},
      {"name=eva&new=eva-es-12345&confirm=eva-es-12345",
       users_err("No%20puede%20contener%20%C2%ABadmin%C2%BB%20ni%20el%20nombre%20de%20usuario%2E")},
      {"name=ana&new=" + good + "&confirm=" + good, users_err("Ese%20usuario%20ya%20existe%2E")},
  };
  for (const auto& c : cases) {
    Accounts panel;
    EXPECT_EQ(location(panel.post("/users/add", c.body)), c.answer) << c.body;
    EXPECT_EQ(panel.state->users.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(panel.state->data_path));
    EXPECT_EQ(panel.event_log().size(), 1u);  // only the login
  }
}

TEST(AdminAccounts, AddTrimsStoresAndLogs) {
  Accounts panel;
  EXPECT_EQ(location(panel.post("/users/add", "name=++eva%C2%A0+&new=" + good + "&confirm=" + good)),
            "/users?ok=Usuario%20creado%2E");
  ASSERT_EQ(panel.state->users.size(), 3u);
  EXPECT_EQ(panel.state->users[2].name, "eva");
  EXPECT_FALSE(panel.state->users[2].must_change);
  EXPECT_TRUE(verify_password(good, panel.state->users[2].hash));
  EXPECT_EQ(panel.stored(), panel.state->users);
  EXPECT_TRUE(panel.event_log()[0].ends_with(" UTC  root creó el usuario eva"));
  EXPECT_TRUE(panel.login("eva", good));
  EXPECT_EQ(location(panel.post("/users/add", "name=" + std::string(32, 'z') + "&new=" + good + "&confirm=" + good)),
            "/users?ok=Usuario%20creado%2E");
}

TEST(AdminAccounts, Delete) {
  Accounts panel;
  auto ana = panel.login("ana", "secreto-123");
  EXPECT_EQ(location(panel.post("/users/delete", "name=root")),
            users_err("No%20puedes%20eliminar%20tu%20propio%20usuario%2E"));
  // Unknown names (and a leading blank: delete does not trim) are reported, and nothing is written.
  for (std::string name : {"nadie", "+ana", "Ana"}) {
    EXPECT_EQ(location(panel.post("/users/delete", "name=" + name)), users_err("Usuario%20no%20encontrado%2E")) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(panel.state->data_path));
  EXPECT_EQ(panel.request("GET", "/dashboard", "", ana).status, 200u);

  EXPECT_EQ(location(panel.post("/users/delete", "name=ana")), "/users?ok=Usuario%20eliminado%2E");
  ASSERT_EQ(panel.state->users.size(), 1u);
  EXPECT_EQ(panel.stored(), panel.state->users);
  EXPECT_EQ(location(panel.request("GET", "/dashboard", "", ana)), "/login");  // its sessions are gone
  EXPECT_TRUE(panel.event_log()[0].ends_with(" UTC  root eliminó al usuario ana"));
}

TEST(AdminAccounts, Reset) {
  Accounts panel;
  auto ana = panel.login("ana", "secreto-123");
  const std::string body = "&new=" + good + "&confirm=" + good;
  EXPECT_EQ(location(panel.post("/users/reset", "name=root&new=x&confirm=y")),
            users_err("Para%20tu%20propia%20contrase%C3%B1a%20usa%20%C2%ABCambiar%20mi%20contrase%C3%B1a%C2%BB%2E"));
  EXPECT_EQ(location(panel.post("/users/reset", "name=ana&new=" + good + "&confirm=x")),
            users_err("Las%20contrase%C3%B1as%20no%20coinciden%2E"));
  EXPECT_EQ(location(panel.post("/users/reset", "name=ana&new=ana-123456&confirm=ana-123456")),
            users_err("No%20puede%20contener%20%C2%ABadmin%C2%BB%20ni%20el%20nombre%20de%20usuario%2E"));
  EXPECT_EQ(location(panel.post("/users/reset", "name=nadie" + body)), users_err("Usuario%20no%20encontrado%2E"));
  EXPECT_FALSE(std::filesystem::exists(panel.state->data_path));

  EXPECT_EQ(location(panel.post("/users/reset", "name=ana" + body)),
            "/users?ok=Contrase%C3%B1a%20restablecida%3B%20deber%C3%A1%20cambiarla%20al%20entrar%2E");
  EXPECT_TRUE(panel.state->users[1].must_change);
  EXPECT_EQ(panel.stored(), panel.state->users);
  EXPECT_EQ(location(panel.request("GET", "/dashboard", "", ana)), "/login");
  EXPECT_TRUE(panel.event_log()[0].ends_with(" UTC  root restableció la contraseña de ana"));
  // Its next login goes to the password page, and every guarded page sends it there.
  auto again = panel.request("POST", "/login", "user=ana&pass=" + good);
  EXPECT_EQ(location(again), "/password");
  auto cookie = std::string(*again.header("Set-Cookie")).substr(11, 64);
  for (auto [method, path] : {std::pair{"GET", "/users"}, {"GET", "/dashboard"}, {"POST", "/kick"},
                              {"POST", "/settings"}, {"POST", "/users/add"}}) {
    const std::string form = std::string(path) == "/settings" ? "max_attempts=3" : "id=1&name=x&new=a&confirm=a";
    EXPECT_EQ(location(panel.request(method, path, form, cookie)), "/password") << path;
  }
  auto page = panel.request("GET", "/password", "", cookie);
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<div class=\"msg err\"><b>Debes cambiar tu contraseña</b> antes de continuar (la "
                           "contraseña actual es temporal o por defecto).</div>"),
            std::string::npos);
}

TEST(AdminAccounts, OwnPassword) {
  struct Case {
    std::string body, answer;
  };
  const std::string p = "/password?err=";
  const std::vector<Case> cases = {
      {"current=mal&new=" + good + "&confirm=" + good, p + "La%20contrase%C3%B1a%20actual%20no%20es%20correcta%2E"},
      {"current=mal&new=a&confirm=b", p + "La%20contrase%C3%B1a%20actual%20no%20es%20correcta%2E"},
      {"current=raiz-123456&new=" + good + "&confirm=x",
       p + "Las%20contrase%C3%B1as%20nuevas%20no%20coinciden%2E"},
      // New equal to current is reported even though it would also fail the policy.
      {"current=raiz-123456&new=raiz-123456&confirm=raiz-123456",
       p + "La%20nueva%20contrase%C3%B1a%20debe%20ser%20distinta%20de%20la%20actual%2E"},
      {"current=raiz-123456&new=soloLetras&confirm=soloLetras", p + "Debe%20combinar%20letras%20y%20n%C3%BAmeros%2E"},
  };
  for (const auto& c : cases) {
    Accounts panel;
    EXPECT_EQ(location(panel.post("/password", c.body)), c.answer) << c.body;
    EXPECT_FALSE(std::filesystem::exists(panel.state->data_path));
  }

  Accounts panel;
  auto other = panel.login("root", "raiz-123456");
  EXPECT_EQ(location(panel.post("/password", "current=raiz-123456&new=" + good + "&confirm=" + good)),
            "/dashboard?ok=Contrase%C3%B1a%20cambiada%20correctamente%2E");
  EXPECT_FALSE(panel.state->users[0].must_change);
  EXPECT_TRUE(verify_password(good, panel.state->users[0].hash));
  EXPECT_EQ(panel.stored(), panel.state->users);
  EXPECT_EQ(panel.request("GET", "/dashboard", "", panel.token).status, 200u);   // this browser stays
  EXPECT_EQ(location(panel.request("GET", "/dashboard", "", other)), "/login");  // the others are out
  EXPECT_TRUE(panel.event_log()[0].ends_with(" UTC  root cambió su contraseña"));
  EXPECT_EQ(location(panel.request("POST", "/password", "current=a&new=b&confirm=c")), "/login");
}

// A store that cannot be written is reported, and the list in memory stays as the store has it.
TEST(AdminAccounts, FailedStoreWriteIsAnError) {
  Accounts panel;
  panel.state->data_path = (panel.dir.path() / "falta" / "admin_users.json").string();
  const std::string failure = "No%20se%20pudo%20guardar%20el%20fichero%20de%20usuarios%20%28No%20such%20file%20or%20"
                              "directory%29%3B%20no%20se%20ha%20cambiado%20nada%2E";
  auto ana = panel.login("ana", "secreto-123");
  const auto before = panel.state->users;
  const auto logged = panel.event_log().size();
  EXPECT_EQ(location(panel.post("/users/add", "name=eva&new=" + good + "&confirm=" + good)), users_err(failure));
  EXPECT_EQ(location(panel.post("/users/delete", "name=ana")), users_err(failure));
  EXPECT_EQ(location(panel.post("/users/reset", "name=ana&new=" + good + "&confirm=" + good)), users_err(failure));
  EXPECT_EQ(location(panel.post("/password", "current=raiz-123456&new=" + good + "&confirm=" + good)),
            "/password?err=" + failure);
  EXPECT_EQ(panel.state->users, before);
  EXPECT_EQ(panel.event_log().size(), logged);
  EXPECT_EQ(panel.request("GET", "/dashboard", "", ana).status, 200u);  // no session was ended
}

TEST(AdminAccounts, UsersPage) {
  Accounts panel;
  EXPECT_EQ(location(panel.request("GET", "/users")), "/login");
  auto page = panel.request("GET", "/users?ok=Usuario%20creado%2E", "", panel.token);
  EXPECT_EQ(page.status, 200u);
  const std::string& html = page.body;
  EXPECT_NE(html.find("<title>Usuarios</title>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"msg ok\">Usuario creado.</div><h1>Usuarios y contraseñas</h1>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td><b>root</b> (tú)</td><td>Establecida</td><td></td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<option>ana</option>"), std::string::npos);
  EXPECT_NE(html.find("Restablecer la contraseña de otro administrador"), std::string::npos);
  for (std::string id : {"pw_add", "pw_reset"}) {
    EXPECT_NE(html.find("<input type=\"password\" id=\"" + id + "\" name=\"new\" autocomplete=\"new-password\">"),
              std::string::npos);
    EXPECT_NE(html.find("id=\"" + id + "2\" name=\"confirm\""), std::string::npos);
  }
  EXPECT_LT(html.find("<script>"), html.find("<h1>"));

  // Alone: no reset card, no delete button.
  PanelFixture alone({{"solo", cheap_hash("solo-123456"), false}});
  auto token = alone.login("solo", "solo-123456");
  auto single = alone.request("GET", "/users", "", token).body;
  EXPECT_EQ(single.find("/users/reset"), std::string::npos);
  EXPECT_EQ(single.find("Eliminar"), std::string::npos);
}

// A name from the store reaches a script string only escaped for the script and the attribute.
TEST(AdminAccounts, NamesInsideScriptsAreEscaped) {
  const std::vector<User> users = {{"me", "h", false}, {"x');alert(1);//<b>\"", "h", true}};
  const std::string rows = users_table_rows(users, "me");
  EXPECT_NE(rows.find("<tr><td><b>x&#39;);alert(1);//&lt;b&gt;&quot;</b></td><td>Debe cambiarla al entrar</td>"),
            std::string::npos);
  EXPECT_NE(rows.find("value=\"x&#39;);alert(1);//&lt;b&gt;&quot;\""), std::string::npos);
  EXPECT_NE(rows.find("onclick=\"return confirm('¿Eliminar a x\\u0027\\u0029\\u003balert\\u00281\\u0029\\u003b"
                      "\\u002f\\u002f\\u003cb\\u003e\\u0022?')\""),
            std::string::npos)
      << rows;
  EXPECT_EQ(reset_user_options(users, "me"), "<option>x&#39;);alert(1);//&lt;b&gt;&quot;</option>");
  EXPECT_EQ(reset_user_options({{"me", "h", false}}, "me"), "");
}

TEST(AdminAccounts, NameRule) {
  EXPECT_TRUE(valid_admin_name("a.B_c-9"));
  EXPECT_TRUE(valid_admin_name(std::string(32, 'a')));
  EXPECT_FALSE(valid_admin_name(std::string(33, 'a')));
  EXPECT_FALSE(valid_admin_name(""));
  EXPECT_FALSE(valid_admin_name("José"));
}

}  // namespace
}  // namespace tervol::admin
