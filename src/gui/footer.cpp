#include "gui/footer.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/version.hpp"
#include "gui/sharing.hpp"
#include "gui/widgets.hpp"

namespace tervol::gui {

namespace {

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "xdg-open <folder>", without a shell and without waiting for it; a failure to start is
// ignored. Started from a short-lived middle child, so the opener belongs to init and never
// lingers as our zombie.
void open_folder(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  const pid_t middle = fork();
  if (middle < 0) return;
  if (middle == 0) {
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
}

void settings_buttons(GuiState& s) {
  if (ImGui::Button("Guardar")) {
    const std::string server = trimmed(s.server_input);
    if (!server.empty() && (server.starts_with("ws://") || server.starts_with("wss://"))) {
      const bool changed = server != s.config.server;
      s.config.server = server;
      save_config(s.config_file, s.config);
      s.settings_open = false;
      if (changed && s.host_stop) {
        stop_sharing(s);
        s.host_error = "Servidor cambiado: vuelve a activar «Compartir mi equipo».";
      }
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Cerrar")) s.settings_open = false;
}

}  // namespace

void draw_footer(Frame& frame) {
  GuiState& s = frame.state;
  ImGui::PushFont(frame.fonts.small);
  const std::string version = "Tervol Link " + std::string(core::version);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float right = ImGui::GetWindowContentRegionMax().x - button_width("Ajustes") - spacing -
                      text_width(version.c_str());
  // A long server URL is cut short rather than run under the version and "Ajustes".
  const std::string server = "Servidor: " + s.config.server;
  ImGui::TextDisabled("%s", fitted(server, right - spacing - ImGui::GetCursorPosX()).c_str());
  ImGui::SameLine(right);
  ImGui::AlignTextToFramePadding();
  ImGui::TextDisabled("%s", version.c_str());
  ImGui::SameLine();
  if (ImGui::SmallButton("Ajustes")) {
    s.server_input = s.config.server;
    s.settings_open = !s.settings_open;
  }
  ImGui::PopFont();
}

void draw_settings_window(Frame& frame) {
  GuiState& s = frame.state;
  bool open = true;
  if (ImGui::Begin("Ajustes", &open,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::TextUnformatted("Servidor de señalización");
    ImGui::SetNextItemWidth(340);
    ImGui::InputTextWithHint("##server", "ws://tu-servidor:8080 o wss://...", &s.server_input);
    small_weak_label(frame, "Debe empezar por ws:// o wss://");
    ImGui::Checkbox("Compartir mi equipo al abrir el programa", &s.config.share_on_start);
    settings_buttons(s);
  }
  ImGui::End();
  if (!open) s.settings_open = false;
}

void draw_open_received_folder(Frame& frame, bool in_row) {
  GuiState& s = frame.state;
  ImGui::PushFont(frame.fonts.small);
  bool wrapped = false;
  if (s.notice) {
    const float width = text_width(s.notice->c_str());
    if (in_row) next_in_row(width);
    // Longer than a whole row: it wraps at the window's edge, and the button goes below it.
    wrapped = ImGui::GetCursorScreenPos().x + width > row_edge();
    if (s.notice_is_error) ImGui::PushStyleColor(ImGuiCol_Text, colour_red);
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(s.notice->c_str());
    ImGui::PopTextWrapPos();
    if (s.notice_is_error) ImGui::PopStyleColor();
    in_row = true;
  }
  if (s.received_folder) {
    const char* label = "Abrir carpeta de recibidos";
    if (in_row && !wrapped) next_in_row(button_width(label));
    if (ImGui::SmallButton(label)) open_folder(*s.received_folder);
  }
  ImGui::PopFont();
}

}  // namespace tervol::gui
