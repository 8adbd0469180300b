#include "gui/update_ui.hpp"

#include <imgui.h>

#include <cinttypes>
#include <cstdio>

#include "core/console.hpp"
#include "gui/apply_events.hpp"
#include "gui/connecting.hpp"
#include "gui/file_picker.hpp"
#include "gui/footer.hpp"
#include "gui/home_view.hpp"
#include "gui/remote_view.hpp"
#include "gui/send_files.hpp"

namespace tervol::gui {

namespace {

constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// Frame rate over windows of at least one second; refreshed even when no frame arrives.
void update_frame_rate(ConnectSession& session, WindowControl& window) {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> elapsed = now - session.rate_since;
  if (elapsed.count() < 1.0) return;
  const std::uint64_t count = session.frames->decoded_count.load();
  session.frame_rate = static_cast<float>(double(count - session.frames_at_last_rate) / elapsed.count());
  session.frames_at_last_rate = count;
  session.rate_since = now;
  window.repaint_after(std::chrono::seconds(1));
}

void remote_frame(Frame& frame) {
  GuiState& s = frame.state;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ToolbarRequests requests;
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, 0));
  ImGui::Begin("remote_bar", nullptr, panel_flags | ImGuiWindowFlags_AlwaysAutoResize);
  draw_remote_toolbar(frame, requests);
  const float bar_height = ImGui::GetWindowHeight();
  ImGui::End();

  if (requests.send_file) pick_files_to_send(s);
  if (requests.disconnect) end_connection(s);
  if (requests.fullscreen) {
    s.fullscreen = !s.fullscreen;
    frame.window.set_fullscreen(s.fullscreen);
  }
  if (!s.session) return;
  FrameTimes times;
  if (auto picture = take_decoded(*s.session->frames, &times)) {
    if (s.session->texture) {
      s.session->texture->replace(picture->width, picture->height, picture->pixels);
    } else {
      s.session->texture.emplace(picture->width, picture->height, picture->pixels);
    }
    give_back_decoded(*s.session->frames, std::move(*picture));
    if (s.frame_trace) {
      times.uploaded = FrameTimes::Clock::now();
      s.session->shown_times = times;
    }
  }
  update_frame_rate(*s.session, frame.window);

  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + bar_height));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, viewport->WorkSize.y - bar_height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(0, 0, 0));
  ImGui::Begin("remote_central", nullptr, panel_flags | ImGuiWindowFlags_NoScrollbar);
  draw_remote_view(frame);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void home_frame(Frame& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The footer first, so the central panel knows the height that is left.
  const float footer_height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2;
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - footer_height));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, footer_height));
  ImGui::Begin("footer", nullptr, panel_flags | ImGuiWindowFlags_NoScrollbar);
  draw_footer(frame);
  ImGui::End();

  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, viewport->WorkSize.y - footer_height));
  ImGui::Begin("central", nullptr, panel_flags | ImGuiWindowFlags_NoScrollbar);
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushFont(frame.fonts.title);
  ImGui::TextUnformatted("Tervol Link");
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::BeginChild("home_scroll", ImVec2(0, 0), false);
  draw_home(frame);
  ImGui::EndChild();
  ImGui::End();

  if (frame.state.settings_open) draw_settings_window(frame);
}

std::int64_t micros(FrameTimes::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

void trace_shown_frame(GuiState& state) {
  if (!state.session || !state.session->shown_times) return;
  const FrameTimes t = *std::exchange(state.session->shown_times, std::nullopt);
  char line[256];
  std::snprintf(line, sizeof line,
                "[traza] imagen bytes=%zu cola=%08" PRIx32 " llegada=%" PRId64 " decodificada=%" PRId64
                " subida=%" PRId64 " mostrada=%" PRId64 " llegadas=%" PRIu64 " decodificadas=%" PRIu64,
                t.bytes, t.tail_hash, micros(t.arrived), micros(t.decoded), micros(t.uploaded),
                micros(FrameTimes::Clock::now()), state.session->frames->arrived_count.load(),
                state.session->frames->decoded_count.load());
  core::print_out(line);
}

void update_ui(GuiState& state, WindowControl& window, const Fonts& fonts) {
  for (UiEvent& event : state.ui_events.take_all()) apply_ui_event(state, std::move(event), window);
  if (auto dropped = window.take_dropped(); !dropped.empty()) send_files(state, dropped);
  Frame frame{state, window, fonts};
  if (state.session && state.session->is_connected) {
    remote_frame(frame);
  } else {
    home_frame(frame);
  }
}

}  // namespace tervol::gui
