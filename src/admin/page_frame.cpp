#include "admin/page_frame.hpp"

#include "admin/web_text.hpp"

namespace tervol::admin {

namespace {

// Button text (--on-ac) against its fill, as WCAG contrast ratios: light mode white on #2563eb
// 5.2:1 and on #c62828 5.6:1. Dark mode's accents are light, to read as links on the dark
// background (#6ea0ff on #14161b 7.0:1), and white on them would be only 2.6:1 and 2.5:1, so
// its buttons carry the background's #14161b: 7.0:1 on #6ea0ff, 7.2:1 on #ff7b72. Hints (13 px)
// are grey on the page or a card: #5f6673 5.3:1 and 5.8:1 in light mode, #9ca3af 7.1:1 and
// 6.4:1 in dark mode (one grey for both read 4.5:1 at best in light and 3.4:1 in dark).
constexpr std::string_view style_sheet =
    "<style>\n"
    ":root{--bg:#f5f6f8;--fg:#1c1f26;--card:#fff;--bd:#d9dce3;--ac:#2563eb;--bad:#c62828;--ok:#2e7d32;"
    "--on-ac:#fff;--hint:#5f6673}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#14161b;--fg:#e6e8ee;--card:#1d2027;--bd:#2f333d;"
    "--ac:#6ea0ff;--bad:#ff7b72;--ok:#6fcf7a;--on-ac:#14161b;--hint:#9ca3af}}\n"
    "body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,sans-serif}\n"
    "nav{display:flex;gap:16px;align-items:center;padding:10px 20px;background:var(--card);"
    "border-bottom:1px solid var(--bd)}\n"
    "nav a{color:var(--ac);text-decoration:none}\n"
    "nav form{margin:0}\n"
    "main{max-width:980px;margin:24px auto;padding:0 16px}\n"
    "h1{font-size:22px}\n"
    "h2{font-size:17px;margin-top:0}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th,td{text-align:left;padding:6px 8px;border-bottom:1px solid var(--bd)}\n"
    "input[type=text],input[type=password],input[type=number]{width:100%;box-sizing:border-box;padding:7px 9px;"
    "border:1px solid var(--bd);border-radius:6px;background:var(--bg);color:var(--fg)}\n"
    "select{min-width:220px;padding:7px 9px;border:1px solid var(--bd);border-radius:6px;background:var(--bg);"
    "color:var(--fg)}\n"
    "a{color:var(--ac)}\n"
    "label{display:block;font-weight:600;margin:10px 0 4px}\n"
    "button{padding:7px 14px;border:0;border-radius:6px;background:var(--ac);color:var(--on-ac);cursor:pointer;"
    "margin-top:10px}\n"
    "pre{margin:0;max-height:260px;overflow:auto;font-size:13px}\n"
    ".card{background:var(--card);border:1px solid var(--bd);border-radius:8px;padding:16px 20px;"
    "margin-bottom:18px}\n"
    ".stats{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:12px}\n"
    ".stat b{display:block;font-size:26px}\n"
    ".msg{padding:9px 12px;border-radius:6px;margin-bottom:14px;border:1px solid}\n"
    ".msg.err{color:var(--bad)}\n"
    ".msg.ok{color:var(--ok)}\n"
    ".hint{color:var(--hint);font-size:13px}\n"
    ".row{display:flex;gap:10px;align-items:flex-end}\n"
    ".row>*{flex:1}\n"
    ".sp{flex:1}\n"
    "button.ghost{background:transparent;color:var(--ac);border:1px solid var(--bd);margin:0}\n"
    "button.bad{background:var(--bad);margin:0}\n"
    "</style>";

}  // namespace

std::string render_page(std::string_view title, std::optional<std::string_view> user, std::string_view body) {
  std::string nav;
  if (user) {
    nav = "<nav><b>Tervol Link · Admin</b><a href=\"/dashboard\">Panel</a><a href=\"/users\">Usuarios y "
          "contraseñas</a>\n<span class=\"sp\"></span><span>" +
          html_escape(*user) +
          "</span><form method=\"post\" action=\"/logout\"><button class=\"ghost\">Salir</button></form></nav>";
  }
  std::string page =
      "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">\n<title>" +
      html_escape(title) + "</title>";
  page += style_sheet;
  page += "</head><body>";
  page += nav;
  page += "<main>";
  page += body;
  page += "</main></body></html>";
  return page;
}

}  // namespace tervol::admin
