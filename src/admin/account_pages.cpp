#include "admin/account_pages.hpp"

#include "admin/page_frame.hpp"
#include "admin/password_policy.hpp"
#include "admin/sessions.hpp"
#include "admin/web_text.hpp"

namespace tervol::admin {

namespace {

// `show` flips a field between hidden and clear text; `gen` fills a field and its repeat field
// with 16 characters from the browser's secure random source (an alphabet without look-alikes)
// and a final "7", so the result always holds a digit. Nothing of it reaches the server.
constexpr std::string_view page_script =
    "<script>\n"
    "function gen(id){var a='abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';"
    "var v=new Uint32Array(16);crypto.getRandomValues(v);var s='';"
    "for(var i=0;i<16;i++){s+=a.charAt(v[i]%56);}s+='7';"
    "var f=document.getElementById(id);f.value=s;f.type='text';"
    "var g=document.getElementById(id+'2');if(g){g.value=s;g.type='text';}}\n"
    "function show(id){var f=document.getElementById(id);f.type=f.type==='password'?'text':'password';}\n"
    "</script>";

// The fields that set a password, for the field id `id` ("pw_add", "pw_reset", "pw_self").
std::string new_password_block(std::string_view id) {
  const std::string x(id);
  return "<label>Nueva contraseña</label><div class=\"row\"><input type=\"password\" id=\"" + x +
         "\" name=\"new\" autocomplete=\"new-password\"><button type=\"button\" class=\"ghost\" onclick=\"show('" + x +
         "')\" style=\"flex:0\">Mostrar</button><button type=\"button\" class=\"ghost\" onclick=\"gen('" + x +
         "')\" style=\"flex:0;white-space:nowrap\">Generar segura</button></div>\n<label>Repetir contraseña</label><input "
         "type=\"password\" id=\"" +
         x + "2\" name=\"confirm\" autocomplete=\"new-password\">\n<p class=\"hint\">" + std::string(password_policy_hint) +
         "</p>\n";
}

}  // namespace

Response handle_login_page(const Flash& flash) {
  std::string body =
      "<div class=\"card\" style=\"max-width:380px;margin:60px auto\"><h1>Panel de administración</h1>" + flash_box(flash) +
      "<form method=\"post\" action=\"/login\"><label>Usuario</label><input type=\"text\" name=\"user\" autofocus "
      "autocomplete=\"username\"><label>Contraseña</label><input type=\"password\" name=\"pass\" "
      "autocomplete=\"current-password\"><button>Entrar</button></form></div>";
  return page_response(render_page("Entrar", std::nullopt, body));
}

std::string users_table_rows(const std::vector<User>& users, std::string_view me) {
  std::string rows;
  for (const auto& user : users) {
    const std::string name = html_escape(user.name);
    rows += "<tr><td><b>" + name + "</b>" + (user.name == me ? " (tú)" : "") + "</td><td>" +
            (user.must_change ? "Debe cambiarla al entrar" : "Establecida") + "</td><td>";
    if (user.name != me) {
      // The name inside the script string is escaped for the script first, then for the attribute.
      rows += "<form method=\"post\" action=\"/users/delete\" style=\"display:inline\"><input type=\"hidden\" "
              "name=\"name\" value=\"" +
              name + "\"><button class=\"bad\" onclick=\"return confirm('¿Eliminar a " +
              html_escape(js_string_escape(user.name)) + "?')\">Eliminar</button></form>";
    }
    rows += "</td></tr>";
  }
  return rows;
}

std::string reset_user_options(const std::vector<User>& users, std::string_view me) {
  std::string options;
  for (const auto& user : users) {
    if (user.name != me) options += "<option>" + html_escape(user.name) + "</option>";
  }
  return options;
}

Response handle_users_page(AdminState& state, const server::Headers& headers, const Flash& flash) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    const auto& me = session.user.name;
    const auto users = copy_users(state);
    const std::string options = reset_user_options(users, me);
    std::string reset_card;
    if (!options.empty()) {
      reset_card =
          "<div class=\"card\"><h2>Restablecer la contraseña de otro administrador</h2><form method=\"post\" "
          "action=\"/users/reset\"><label>Usuario</label><select name=\"name\">" +
          options + "</select>\n" + new_password_block("pw_reset") +
          "<p class=\"hint\">Esa persona tendrá que cambiarla al iniciar sesión y sus sesiones abiertas se "
          "cerrarán.</p><button>Restablecer</button></form></div>\n";
    }
    std::string body = std::string(page_script) + flash_box(flash) +
                       "<h1>Usuarios y contraseñas</h1>\n<div class=\"card\"><h2>Administradores</h2><table><tr><th>Usuario</"
                       "th><th>Contraseña</th><th></th></tr>" +
                       users_table_rows(users, me) +
                       "</table><p class=\"hint\">Las contraseñas se guardan como hash Argon2; nadie (ni tú) puede verlas, "
                       "solo restablecerlas.</p><p><a href=\"/password\">Cambiar mi contraseña →</a></p></div>\n"
                       "<div class=\"card\"><h2>Añadir administrador</h2><form method=\"post\" action=\"/users/add\"><label>"
                       "Nombre de usuario</label><input type=\"text\" name=\"name\" autocomplete=\"off\">\n" +
                       new_password_block("pw_add") + "<button>Crear usuario</button></form></div>\n" + reset_card;
    return page_response(render_page("Usuarios", me, body));
  });
}

Response handle_password_page(AdminState& state, const server::Headers& headers, const Flash& flash) {
  auto session = session_from_cookies(state, headers);
  if (!session) return see_other("/login");
  std::string body = std::string(page_script) +
                     "<div class=\"card\" style=\"max-width:520px;margin:30px auto\"><h1>Cambiar mi contraseña</h1>";
  if (session->user.must_change) {
    body += "<div class=\"msg err\"><b>Debes cambiar tu contraseña</b> antes de continuar (la contraseña actual es "
            "temporal o por defecto).</div>";
  }
  body += flash_box(flash) +
          "<form method=\"post\" action=\"/password\"><label>Contraseña actual</label><input type=\"password\" "
          "name=\"current\" autocomplete=\"current-password\">\n" +
          new_password_block("pw_self") + "<button>Cambiar contraseña</button></form></div>";
  return page_response(render_page("Cambiar contraseña", session->user.name, body));
}

}  // namespace tervol::admin
