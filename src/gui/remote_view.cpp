#include "gui/remote_view.hpp"

#include <imgui.h>

#include "gui/footer.hpp"
#include "gui/widgets.hpp"

namespace tervol::gui {

namespace {

void screen_picker(ConnectSession& session) {
  if (session.screen_list.size() < 2) return;
  std::optional<std::size_t> pressed;
  bool all_pressed = false;
  for (std::size_t i = 0; i < session.screen_list.size(); ++i) {
    const auto& screen = session.screen_list[i];
    const std::string label =
        "Pantalla " + std::to_string(i + 1) + (screen.primary ? " ★" : "") + "##screen" + std::to_string(i);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    next_in_row(size.x);
    const bool selected = session.selected && *session.selected == i;
    if (ImGui::Selectable(label.c_str(), selected, 0, size)) pressed = i;
    hover_text(screen_hover_text(screen).c_str());
  }
  next_in_row(text_width("Todas"));
  if (ImGui::Selectable("Todas", !session.selected, 0, ImGui::CalcTextSize("Todas"))) all_pressed = true;
  hover_text("Ver todas las pantallas a la vez");
  if (all_pressed && session.selected) {
    session.selected.reset();
    session.choice_sender.send(-1);
  } else if (pressed && session.selected != pressed) {
    session.selected = pressed;
    session.choice_sender.send(static_cast<std::int64_t>(*pressed));
  }
  next_in_row(text_width("|"));
  ImGui::TextDisabled("|");
}

bool button_in_row(const char* label) {
  next_in_row(button_width(label));
  return ImGui::Button(label);
}

bool checkbox_in_row(const char* label, bool* value) {
  next_in_row(checkbox_width(label));
  return ImGui::Checkbox(label, value);
}

void small_label_in_row(Frame& frame, const std::string& text) {
  ImGui::PushFont(frame.fonts.small);
  next_in_row(text_width(text.c_str()));
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", text.c_str());
  ImGui::PopFont();
}

}  // namespace

// One row while the window is wide enough; the controls that do not fit go on further rows, so
// every one stays on screen down to the window's minimum width.
void draw_remote_toolbar(Frame& frame, ToolbarRequests& requests) {
  GuiState& s = frame.state;
  if (s.session) {
    ConnectSession& session = *s.session;
    if (ImGui::Button("Desconectar")) requests.disconnect = true;
    screen_picker(session);
    checkbox_in_row("Controlar", &session.control_on);
    bool clipboard = session.session_clipboard->load();
    if (checkbox_in_row("Portapapeles", &clipboard)) session.session_clipboard->store(clipboard);
    hover_text("Copiar y pegar texto e imágenes entre los dos equipos");
    if (button_in_row(s.fullscreen ? "Salir de pantalla completa" : "Pantalla completa")) {
      requests.fullscreen = true;
    }
    if (button_in_row("Enviar archivo…")) requests.send_file = true;
    hover_text(send_file_hover);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f fps", session.frame_rate);
    small_label_in_row(frame, rate);
    if (session.route) small_label_in_row(frame, "Conexión: " + *session.route);
  }
  draw_open_received_folder(frame, s.session.has_value());
}

void draw_remote_view(Frame& frame) {
  ConnectSession& session = *frame.state.session;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 area = ImGui::GetContentRegionAvail();
  area.x = std::max(area.x, 1.0f);
  area.y = std::max(area.y, 1.0f);
  ImGui::InvisibleButton("remote_screen", area,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) frame.window.show_crosshair();
  if (!session.texture) {
    const char* waiting = "Esperando imagen...";
    const ImVec2 size = ImGui::CalcTextSize(waiting);
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(at.x + (area.x - size.x) / 2, at.y + (area.y - size.y) / 2),
        ImGui::GetColorU32(ImGuiCol_Text), waiting);
    return;
  }
  const ImageRect r =
      fit_picture(at.x, at.y, area.x, area.y, session.texture->width(), session.texture->height());
  ImGui::GetWindowDrawList()->AddImage(session.texture->imgui_id(),
                                       ImVec2(r.left, r.top), ImVec2(r.left + r.width, r.top + r.height));
  // Keyboard navigation is off in this window, so Tab, the arrows and Escape never move a focus:
  // the picture has the keyboard whenever no text field wants it.
  const bool keyboard = !ImGui::GetIO().WantTextInput;
  if (!session.control_on) return;
  const core::Json events = collect_input_events(session.input_state, frame.window.frame_input(), r, keyboard);
  if (!events.empty()) session.input_sender.send(input_message(events));
}

}  // namespace tervol::gui
