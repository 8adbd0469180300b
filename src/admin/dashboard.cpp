#include "admin/dashboard.hpp"

#include <algorithm>

#include "admin/page_frame.hpp"
#include "admin/sessions.hpp"
#include "admin/web_text.hpp"

namespace tervol::admin {

namespace {

std::string stat(std::uint64_t value, std::string_view label) {
  return "<div class=\"stat\"><b>" + std::to_string(value) + "</b>" + std::string(label) + "</div>";
}

}  // namespace

DashboardSnapshot take_dashboard_snapshot(const server::ServerState& state) {
  DashboardSnapshot s;
  s.hosts.reserve(state.hosts.size());
  for (const auto& [id, entry] : state.hosts) s.hosts.push_back(HostRow{id, entry.addr.address(), entry.since});
  s.connections = state.connections.size();
  s.hosts_registered = state.hosts_registered;
  s.connect_requests = state.connect_requests;
  s.turn = state.turn;
  s.registration = state.registration;
  s.max_attempts = state.max_attempts;
  s.event_log.assign(state.event_log.begin(), state.event_log.end());
  return s;
}

void sort_host_rows(std::vector<HostRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const HostRow& a, const HostRow& b) { return a.since > b.since; });
}

std::string time_online(std::uint64_t now, std::uint64_t since) {
  const std::uint64_t d = now > since ? now - since : 0;
  std::string text;
  for (std::uint64_t part : {d / 3600, d / 60 % 60, d % 60}) {
    if (!text.empty()) text.push_back(':');
    if (part < 10) text.push_back('0');
    text += std::to_string(part);
  }
  return text;
}

std::string hosts_table_rows(const std::vector<HostRow>& rows, std::uint64_t now) {
  std::string out;
  out.reserve(rows.size() * 300);
  // Appended piece by piece: with thousands of hosts, temporaries would cost more than the text.
  for (const auto& row : rows) {
    // IDs are nine digits, drawn by the hub: nothing to escape.
    out.append("<tr><td><b>").append(row.id).append("</b></td><td>");
    out.append(html_escape(row.ip.to_string())).append("</td><td>").append(time_online(now, row.since));
    out.append("</td><td><form method=\"post\" action=\"/kick\"><input type=\"hidden\" name=\"id\" value=\"");
    out.append(row.id).append("\"><button class=\"bad\" onclick=\"return confirm('¿Expulsar al host ");
    out.append(row.id).append("?')\">Expulsar</button></form></td></tr>");
  }
  return out;
}

std::string event_log_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += html_escape(line) + "\n";
  return out;
}

std::string dashboard_body(const DashboardSnapshot& s, const Flash& flash, std::uint64_t now) {
  std::string rows = hosts_table_rows(s.hosts, now);
  if (rows.empty()) rows = "<tr><td colspan=\"4\" class=\"hint\">Ningún host conectado.</td></tr>";
  const std::string turn = s.turn ? html_escape(server::describe_turn(*s.turn))
                                  : "No configurado: solo conexión directa (P2P con STUN). Las redes con NAT simétrico "
                                    "no podrán conectar.";
  std::string body;
  body.reserve(rows.size() + 4096 + s.event_log.size() * 120);
  body += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(dashboard_refresh_secs) + "\">" +
          flash_box(flash) + "<h1>Estado del servidor</h1>\n";
  body += "<div class=\"stats card\">" + stat(s.hosts.size(), "Hosts online") + stat(s.connections, "Conexiones WS") +
          "\n" + stat(s.hosts_registered, "Hosts registrados (total)") +
          stat(s.connect_requests, "Solicitudes de conexión") + "</div>\n";
  body += "<div class=\"card\"><h2>Relé TURN</h2><p style=\"margin:0\">" + turn +
          "</p><p class=\"hint\">Para conexiones donde el P2P directo no funciona (NAT simétrico, firewalls). Se "
          "configura con variables de entorno (RD_TURN_*); ver README.</p></div>\n";
  body += "<div class=\"card\"><h2>Hosts conectados</h2><table><tr><th>ID</th><th>IP</th><th>Tiempo online "
          "(h:m:s)</th><th></th></tr>";
  body += rows;
  body += "</table></div>\n";
  body += "<div class=\"card\"><h2>Ajustes</h2><form method=\"post\" action=\"/settings\"><label><input "
          "type=\"checkbox\" name=\"registration\" " +
          std::string(s.registration ? "checked" : "") + "> Permitir registrar nuevos hosts</label>\n";
  body += "<label>Máx. intentos de «connect» por conexión</label><input type=\"number\" name=\"max_attempts\" "
          "min=\"1\" max=\"1000\" value=\"" +
          std::to_string(s.max_attempts) + "\" style=\"max-width:140px\">\n";
  body += "<button>Guardar ajustes</button></form><p class=\"hint\">Los ajustes son en memoria: se restablecen al "
          "reiniciar el servidor.</p></div>\n";
  body += "<div class=\"card\"><h2>Registro de eventos</h2><pre>" + event_log_text(s.event_log) + "</pre></div>";
  return body;
}

Response handle_dashboard(AdminState& state, const server::Headers& headers, const Flash& flash) {
  return with_session(state, headers, [&](const Session& session) -> Response {
    DashboardSnapshot snapshot;
    {
      std::lock_guard lock(state.server->mutex);
      snapshot = take_dashboard_snapshot(state.server->state);
    }
    sort_host_rows(snapshot.hosts);
    return page_response(
        render_page("Panel", session.user.name, dashboard_body(snapshot, flash, state.now())));
  });
}

}  // namespace tervol::admin
