#include "gui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tervol::gui {

void spinner(Frame& frame) {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  const float radius = size / 2 - 3;
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  auto* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 4.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.5f);
  // Keeps turning while nothing else asks for a frame.
  frame.window.repaint_after(std::chrono::milliseconds(33));
}

void weak_label(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

void small_weak_label(Frame& frame, const std::string& text) {
  ImGui::PushFont(frame.fonts.small);
  ImGui::TextDisabled("%s", text.c_str());
  ImGui::PopFont();
}

void hover_text(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

float row_edge() {
  const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
  if (window->DC.TextWrapPos > 0) return window->Pos.x - window->Scroll.x + window->DC.TextWrapPos;
  return window->WorkRect.Max.x;
}

void next_in_row(float width) {
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= row_edge()) ImGui::SameLine();
}

float text_width(const char* text) { return ImGui::CalcTextSize(text, nullptr, true).x; }

float button_width(const char* label) { return text_width(label) + ImGui::GetStyle().FramePadding.x * 2; }

float checkbox_width(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(label);
}

std::string fitted(const std::string& text, float width) {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  std::string cut = text;
  // Bounded by the text's length: one character less per round.
  while (!cut.empty()) {
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();  // a whole character: its continuation bytes, then its first
    if (ImGui::CalcTextSize((cut + "…").c_str()).x <= width) break;
  }
  return cut + "…";
}

std::string group_id(const std::string& id) {
  std::string out;
  for (std::size_t i = 0; i < id.size(); i += 3) {
    if (i) out += ' ';
    out += id.substr(i, 3);
  }
  return out;
}

std::string screen_hover_text(const remote::ScreenInfo& screen) {
  std::string text = std::to_string(screen.w) + " × " + std::to_string(screen.h);
  if (!screen.name.empty()) text = screen.name + " · " + text;
  if (screen.primary) text += " · principal";
  return text;
}

ImageRect fit_picture(float left, float top, float width, float height, std::uint32_t w,
                      std::uint32_t h) {
  if (w == 0 || h == 0) return {left, top, 0, 0};
  const float s = std::min(width / float(w), height / float(h));
  const float pw = float(w) * s, ph = float(h) * s;
  return {left + (width - pw) / 2, top + (height - ph) / 2, pw, ph};
}

}  // namespace tervol::gui
