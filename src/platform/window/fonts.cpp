#include "platform/window/fonts.hpp"

#include <imgui.h>

#include <system_error>

namespace tervol::platform::window {
namespace {

// Latin-1 plus the few other characters the window's Spanish texts and a typed text use.
const ImWchar* glyph_ranges() {
  static ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());
    builder.AddText("★…–—‘’“”•€→");
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return built;
  }();
  return ranges.Data;
}

ImFont* add_font(const std::filesystem::path& file, float pixels) {
  ImGuiIO& io = ImGui::GetIO();
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    if (ImFont* font = io.Fonts->AddFontFromFileTTF(file.c_str(), pixels, nullptr, glyph_ranges())) return font;
  }
  ImFontConfig config;
  config.SizePixels = pixels;
  return io.Fonts->AddFontDefault(&config);
}

}  // namespace

Fonts load_fonts(float scale, const std::filesystem::path& folder) {
  const auto sans = folder / "DejaVuSans.ttf";
  const auto bold = folder / "DejaVuSans-Bold.ttf";
  const auto mono = folder / "DejaVuSansMono.ttf";
  const auto mono_bold = folder / "DejaVuSansMono-Bold.ttf";
  Fonts fonts;
  fonts.body = add_font(sans, body_size * scale);
  fonts.small = add_font(sans, small_size * scale);
  fonts.strong = add_font(bold, body_size * scale);
  fonts.heading = add_font(bold, heading_size * scale);
  fonts.title = add_font(bold, title_size * scale);
  fonts.mono = add_font(mono, body_size * scale);
  fonts.mono_password = add_font(mono_bold, password_size * scale);
  fonts.mono_id = add_font(mono_bold, id_size * scale);
  return fonts;
}

}  // namespace tervol::platform::window
