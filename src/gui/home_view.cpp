#include "gui/home_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "gui/connecting.hpp"
#include "gui/file_picker.hpp"
#include "gui/footer.hpp"
#include "gui/sharing.hpp"
#include "gui/widgets.hpp"

namespace tervol::gui {

namespace {

void strong(ImFont* font, const char* text) {
  ImGui::PushFont(font);
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// A framed column: inner margin 16, rounded corners of radius 12, outlined, not filled. Its texts
// wrap at its own inner edge: wrapped at the window's, a long one would push the next column out.
template <class Body>
void framed_column(const char* id, float width, Body body) {
  ImGui::BeginGroup();
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  // The group spans the whole column, so the next column starts after it.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PushID(id);
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + 16, top_left.y + 16));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 32);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 32);
  ImGui::Dummy(ImVec2(width - 32, 0));
  body(width - 32);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const ImVec2 bottom = ImGui::GetItemRectMax();
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 16 - ImGui::GetStyle().ItemSpacing.y));
  ImGui::EndGroup();
  ImGui::GetWindowDrawList()->AddRect(top_left, ImVec2(top_left.x + width, bottom.y + 16),
                                      ImGui::GetColorU32(ImGuiCol_Border), 12.0f, 0, 1.0f);
}

void copy_button(const char* id, const std::string& text) {
  ImGui::SameLine();
  ImGui::PushID(id);
  if (ImGui::Button("Copiar")) ImGui::SetClipboardText(text.c_str());
  ImGui::PopID();
}

void draw_host_status_line(const GuiState& s) {
  struct Line {
    std::uint32_t colour;
    const char* label;
    bool coloured;
  };
  const Line line = s.viewer_connected                        ? Line{colour_red, "Alguien está viendo este equipo", true}
                    : s.host_status == HostStatus::off        ? Line{colour_grey, "Desactivado", false}
                    : s.host_status == HostStatus::no_server  ? Line{colour_orange, "Sin conexión con el servidor", false}
                                                              : Line{colour_green, "En línea, esperando conexión", false};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(12, h));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 6, at.y + h / 2), 5, line.colour);
  ImGui::SameLine();
  if (line.coloured) {
    ImGui::PushStyleColor(ImGuiCol_Text, line.colour);
    ImGui::TextUnformatted(line.label);
    ImGui::PopStyleColor();
  } else {
    ImGui::TextUnformatted(line.label);
  }
}

// A permission checkbox: the shared flag acts at once, the record is saved.
void permission(GuiState& s, const char* label, std::atomic<bool>& flag, bool Config::*field) {
  bool value = flag.load();
  if (ImGui::Checkbox(label, &value)) {
    flag.store(value);
    s.config.*field = value;
    save_config(s.config_file, s.config);
  }
}

}  // namespace

void draw_host_panel(Frame& frame) {
  GuiState& s = frame.state;
  strong(frame.fonts.heading, "Tu equipo");
  space(4);
  bool sharing = s.host_stop.has_value();
  if (ImGui::Checkbox("Compartir mi equipo", &sharing)) {
    if (sharing) {
      start_sharing(s);
    } else {
      stop_sharing(s);
    }
  }
  space(6);
  if (!s.host_id) {
    if (s.host_status == HostStatus::no_server) {
      spinner(frame);
      ImGui::SameLine();
      ImGui::TextUnformatted("Conectando con el servidor...");
    } else {
      weak_label("No se está compartiendo este equipo.");
    }
  } else {
    weak_label("Tu ID");
    ImGui::PushFont(frame.fonts.mono_id);
    ImGui::TextUnformatted(group_id(*s.host_id).c_str());
    ImGui::PopFont();
    copy_button("copy_id", *s.host_id);
    weak_label("Contraseña (de un solo uso)");
    ImGui::PushFont(frame.fonts.mono_password);
    ImGui::PushStyleColor(ImGuiCol_Text, colour_blue);
    ImGui::TextUnformatted(s.host_password.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    copy_button("copy_password", s.host_password);
  }
  space(6);
  draw_host_status_line(s);
  if (s.host_error) {
    ImGui::PushFont(frame.fonts.small);
    ImGui::PushStyleColor(ImGuiCol_Text, colour_orange);
    ImGui::TextWrapped("%s", s.host_error->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  if (s.viewer_connected && s.host_route) small_weak_label(frame, "Conexión: " + *s.host_route);
  if (s.viewer_connected) {
    if (ImGui::Button("Desconectar al cliente")) disconnect_viewer(s);
    if (ImGui::Button("Enviar archivo…")) pick_files_to_send(s);
    hover_text(send_file_hover);
  }
  space(4);
  permission(s, "Permitir portapapeles compartido", *s.clipboard_allowed, &Config::allow_clipboard);
  permission(s, "Permitir recibir archivos", *s.host_files.receive_allowed, &Config::allow_files);
  permission(s, "Permitir controlar ratón y teclado", *s.control_allowed, &Config::allow_control);
}

void draw_connect_panel(Frame& frame) {
  GuiState& s = frame.state;
  strong(frame.fonts.heading, "Conectar con otro equipo");
  space(4);
  const bool busy = s.session.has_value();
  ImGui::BeginDisabled(busy);
  weak_label("ID del equipo");
  ImGui::PushFont(frame.fonts.mono);
  ImGui::InputTextWithHint("##id", "123 456 789", &s.id_input);
  ImGui::PopFont();
  weak_label("Contraseña");
  ImGui::PushFont(frame.fonts.mono);
  const bool entered = ImGui::InputText("##password", &s.password_input,
                                        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopFont();
  ImGui::EndDisabled();
  space(4);
  if (!busy) {
    ImGui::PushStyleColor(ImGuiCol_Button, colour_blue);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(104, 160, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(60, 120, 235));
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 255, 255));
    ImGui::PushFont(frame.fonts.heading);
    const bool pressed = ImGui::Button("Conectar", ImVec2(140, 34));
    ImGui::PopFont();
    ImGui::PopStyleColor(4);
    if (pressed || entered) connect_to_peer(s);
  } else {
    spinner(frame);
    ImGui::SameLine();
    ImGui::TextUnformatted(s.session->status.c_str());
    if (ImGui::Button("Cancelar")) end_connection(s);
  }
  if (s.connect_message) {
    space(4);
    ImGui::PushStyleColor(ImGuiCol_Text, colour_red);
    ImGui::TextWrapped("%s", s.connect_message->c_str());
    ImGui::PopStyleColor();
  }
}

void draw_home(Frame& frame) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float column = (ImGui::GetContentRegionAvail().x - spacing) / 2;
  framed_column("host", column, [&](float) { draw_host_panel(frame); });
  ImGui::SameLine();
  framed_column("connect", column, [&](float) { draw_connect_panel(frame); });
  draw_open_received_folder(frame, false);
}

}  // namespace tervol::gui
