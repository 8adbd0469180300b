#include "gui/apply_events.hpp"

#include "core/overloaded.hpp"
#include "gui/send_files.hpp"

namespace tervol::gui {

namespace {

// A file notice belongs to the session it came from: a new session starts without it.
void forget_file_notice(GuiState& s) {
  s.notice.reset();
  s.notice_is_error = false;
}

void apply_host(GuiState& s, session::HostEvent& event) {
  std::visit(core::Overloaded{
                 [&](session::host_event::Id& e) {
                   s.host_id = std::move(e.id);
                   s.host_status = HostStatus::online;
                   s.host_error.reset();
                 },
                 [&](session::host_event::Password& e) { s.host_password = std::move(e.password); },
                 [&](session::host_event::Status&) {},
                 [&](session::host_event::ClientConnected&) {
                   s.viewer_connected = true;
                   s.host_error.reset();  // a capture failure of an earlier client
                   forget_file_notice(s);
                 },
                 [&](session::host_event::Route& e) { s.host_route = std::move(e.route); },
                 [&](session::host_event::ClientDisconnected&) {
                   s.viewer_connected = false;
                   s.host_route.reset();
                 },
                 [&](session::host_event::CaptureFailed& e) { s.host_error = std::move(e.text); },
             },
             event);
}

void apply_connect(GuiState& s, session::ConnectEvent& event, WindowControl& window) {
  ConnectSession* session = s.session ? &*s.session : nullptr;
  std::visit(core::Overloaded{
                 [&](session::connect_event::Status& e) {
                   if (session) session->status = std::move(e.text);
                 },
                 [&](session::connect_event::Connected&) {
                   if (session) {
                     session->is_connected = true;
                     session->status = "Conectado";
                   }
                   forget_file_notice(s);
                   window.request_inner_size(remote_width, remote_height);
                 },
                 [&](session::connect_event::Route& e) {
                   if (session) session->route = std::move(e.route);
                 },
                 [&](session::connect_event::Screens& e) {
                   if (!session) return;
                   session->selected = e.selected;
                   session->screen_list = std::move(e.screens);
                 },
                 [&](session::connect_event::Disconnected&) {},
             },
             event);
}

void connect_ended(GuiState& s, std::optional<std::string> error, WindowControl& window) {
  const bool existed = s.session.has_value();
  const bool was_connected = existed && s.session->is_connected;
  s.session.reset();
  if (error) {
    s.connect_message = std::move(error);
  } else if (was_connected) {
    s.connect_message = "Sesión finalizada.";
  } else {
    s.connect_message.reset();
  }
  s.password_input.clear();
  // Full screen is left first: leaving it restores the size from before it, which would
  // otherwise undo the start size asked for here.
  if (s.fullscreen) {
    s.fullscreen = false;
    window.set_fullscreen(false);
  }
  window.request_inner_size(home_width, home_height);
}

std::string percent_suffix(const remote::file_event::Progress& p) {
  if (p.bytes_total == 0) return {};
  return " " + std::to_string(p.bytes_done * 100 / p.bytes_total) + " %";
}

}  // namespace

NoticeText file_notice(const remote::FileEvent& event) {
  return std::visit(
      core::Overloaded{
          [](const remote::file_event::Progress& p) {
            return NoticeText{std::string(p.sending ? "Enviando" : "Recibiendo") + " «" + p.name +
                                  "»…" + percent_suffix(p),
                              false};
          },
          [](const remote::file_event::Finished& f) {
            return NoticeText{std::string(f.sending ? "Enviado" : "Recibido") + " «" + f.name + "»", false};
          },
          [](const remote::file_event::Failed& f) {
            return NoticeText{std::string("No se pudo ") + (f.sending ? "enviar" : "recibir") + " «" +
                                  f.name + "»: " + f.error,
                              true};
          },
      },
      event);
}

void apply_ui_event(GuiState& s, UiEvent event, WindowControl& window) {
  std::visit(
      core::Overloaded{
          [&](ui_event::Host& e) {
            if (from_current_host_task(s, e.generation, false)) apply_host(s, e.event);
          },
          [&](ui_event::HostError& e) {
            if (!from_current_host_task(s, e.generation, false)) return;
            s.host_id.reset();
            s.viewer_connected = false;
            s.host_status = HostStatus::no_server;
            s.host_error = e.text + " (reintentando en 5 s)";
          },
          [&](ui_event::HostStopped& e) {
            if (!from_current_host_task(s, e.generation, true)) return;
            s.host_status = HostStatus::off;
            s.host_id.reset();
            s.viewer_connected = false;
            s.host_stop.reset();
          },
          [&](ui_event::Connect& e) {
            const bool current = from_current_connection(s, e.generation);
            if (current) {
              apply_connect(s, e.event, window);
            } else if (std::holds_alternative<session::connect_event::Connected>(e.event)) {
              window.request_inner_size(remote_width, remote_height);
            }
          },
          [&](ui_event::ConnectEnded& e) {
            if (from_current_connection(s, e.generation)) connect_ended(s, std::move(e.error), window);
          },
          [&](ui_event::File& e) {
            if (auto* f = std::get_if<remote::file_event::Finished>(&e.event);
                f && !f->sending && f->saved_path && f->saved_path->has_parent_path()) {
              s.received_folder = f->saved_path->parent_path();
            }
            auto notice = file_notice(e.event);
            s.notice = std::move(notice.text);
            s.notice_is_error = notice.is_error;
          },
          [&](ui_event::FilesPicked& e) { send_files(s, e.paths); },
      },
      event);
}

}  // namespace tervol::gui
