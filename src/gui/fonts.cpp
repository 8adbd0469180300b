#include "gui/fonts.hpp"

#include <imgui.h>

#include <filesystem>

namespace tervol::gui {

namespace {

constexpr const char* font_dir = "/usr/share/fonts/truetype/dejavu/";

// Latin-1, the ellipsis, the minus sign, the star of the primary screen and the arrows.
const ImWchar glyphs[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0x2212, 0x2212, 0x2605, 0x2605, 0};

ImFont* add(const char* file, float size, float scale) {
  const std::string path = std::string(font_dir) + file;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nullptr;
  ImFontConfig config;
  config.OversampleH = 2;
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(path.c_str(), size * scale, &config, glyphs);
}

}  // namespace

Fonts load_fonts(float scale) {
  Fonts f;
  f.normal = add("DejaVuSans.ttf", 15, scale);
  if (!f.normal) {
    // Without DejaVu every style falls back to ImGui's built-in font.
    f.normal = ImGui::GetIO().Fonts->AddFontDefault();
    f.small = f.title = f.heading = f.mono = f.id = f.password = f.normal;
    return f;
  }
  f.small = add("DejaVuSans.ttf", 12.5f, scale);
  f.title = add("DejaVuSans-Bold.ttf", 26, scale);
  f.heading = add("DejaVuSans-Bold.ttf", 18, scale);
  f.mono = add("DejaVuSansMono.ttf", 15, scale);
  f.id = add("DejaVuSansMono-Bold.ttf", 30, scale);
  f.password = add("DejaVuSansMono-Bold.ttf", 24, scale);
  for (ImFont** font : {&f.small, &f.title, &f.heading, &f.mono, &f.id, &f.password}) {
    if (!*font) *font = f.normal;
  }
  return f;
}

}  // namespace tervol::gui
