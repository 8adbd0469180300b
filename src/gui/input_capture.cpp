#include "gui/input_capture.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <optional>
#include <string>


namespace tervol::gui {

namespace {

struct NamedKey {
  int key;
  const char* name;
};

constexpr NamedKey named_keys[] = {
    {GLFW_KEY_DOWN, "ArrowDown"}, {GLFW_KEY_LEFT, "ArrowLeft"}, {GLFW_KEY_RIGHT, "ArrowRight"},
    {GLFW_KEY_UP, "ArrowUp"},     {GLFW_KEY_ESCAPE, "Escape"},  {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_ENTER, "Enter"}, {GLFW_KEY_KP_ENTER, "Enter"},
    {GLFW_KEY_INSERT, "Insert"},  {GLFW_KEY_DELETE, "Delete"},  {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},        {GLFW_KEY_PAGE_UP, "PageUp"}, {GLFW_KEY_PAGE_DOWN, "PageDown"},
    {GLFW_KEY_F1, "F1"},   {GLFW_KEY_F2, "F2"},   {GLFW_KEY_F3, "F3"},   {GLFW_KEY_F4, "F4"},
    {GLFW_KEY_F5, "F5"},   {GLFW_KEY_F6, "F6"},   {GLFW_KEY_F7, "F7"},   {GLFW_KEY_F8, "F8"},
    {GLFW_KEY_F9, "F9"},   {GLFW_KEY_F10, "F10"}, {GLFW_KEY_F11, "F11"}, {GLFW_KEY_F12, "F12"},
};

core::Json key(const std::string& name, bool down) {
  return core::Json{{"d", down}, {"k", name}, {"t", "k"}};
}

std::string utf8(unsigned c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

core::Json number(float v) { return std::isfinite(v) ? core::Json(v) : core::Json(nullptr); }

std::optional<std::pair<float, float>> inside(const PictureRect& r, ImVec2 p) {
  const float nx = (p.x - r.left) / r.width;
  const float ny = (p.y - r.top) / r.height;
  if (!(nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1)) return std::nullopt;
  return std::pair{nx, ny};
}

}  // namespace

core::Json collect_input_events(InputCaptureState& state, const PictureRect& rect, bool keyboard) {
  ImGuiIO& io = ImGui::GetIO();
  core::Json out = core::Json::array();
  const bool altgr = io.KeyAlt && io.KeyCtrl;
  struct Mod {
    const char* name;
    bool& was;
    bool now;
  } mods[] = {{"Shift", state.shift, io.KeyShift}, {"Control", state.ctrl, io.KeyCtrl},
              {"Alt", state.alt, io.KeyAlt}, {"Meta", state.meta, io.KeySuper}};
  for (auto& m : mods) {
    if (keyboard && !altgr && m.was != m.now) out.push_back(key(m.name, m.now));
    m.was = m.now;
  }
  if (keyboard) {
    for (const auto& k : named_keys) {
      if (ImGui::IsKeyPressed(k.key, true)) out.push_back(key(k.name, true));
      if (ImGui::IsKeyReleased(k.key)) out.push_back(key(k.name, false));
    }
    // Shortcuts: letters and digits with Control or Alt, never under AltGr.
    if ((io.KeyCtrl || io.KeyAlt) && !altgr) {
      for (int k = GLFW_KEY_A; k <= GLFW_KEY_Z; ++k) {
        const std::string name(1, char('a' + (k - GLFW_KEY_A)));
        if (ImGui::IsKeyPressed(k, true)) out.push_back(key(name, true));
        if (ImGui::IsKeyReleased(k)) out.push_back(key(name, false));
      }
    } else {
      for (ImWchar c : io.InputQueueCharacters) {
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        const std::string text = utf8(c);
        out.push_back(key(text, true));
        out.push_back(key(text, false));
      }
    }
  }
  static constexpr int button_of[3] = {1, 3, 2};  // ImGui: left, right, middle
  static constexpr int slot_of[3] = {0, 2, 1};
  for (int b = 0; b < 3; ++b) {
    bool& marked = state.buttons[slot_of[b]];
    if (io.MouseClicked[b]) {
      if (auto at = inside(rect, io.MouseClickedPos[b])) {
        out.push_back({{"t", "m"}, {"x", number(at->first)}, {"y", number(at->second)}});
        out.push_back({{"b", button_of[b]}, {"d", true}, {"t", "b"}});
        marked = true;
      }
    }
    if (io.MouseReleased[b] && marked) {
      out.push_back({{"b", button_of[b]}, {"d", false}, {"t", "b"}});
      marked = false;
    }
  }
  if ((io.MouseWheel != 0 || io.MouseWheelH != 0) && inside(rect, io.MousePos)) {
    out.push_back({{"dx", number(io.MouseWheelH * 100.0f)}, {"dy", number(-io.MouseWheel * 100.0f)},
                   {"t", "w"}});
  }
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) {
    if (auto at = inside(rect, io.MousePos)) {
      out.push_back({{"t", "m"}, {"x", number(at->first)}, {"y", number(at->second)}});
    }
  }
  return out;
}

}  // namespace tervol::gui
