#pragma once
// Small pieces the views share: the spinner, weak and small labels, hover texts, rows that wrap,
// the ID's groups and the picture's fit, and the colours of texts and dots.

#include <cstdint>
#include <string>

#include "gui/input_capture.hpp"
#include "gui/views.hpp"
#include "remote/screens/screen_info.hpp"

namespace tervol::gui {

// The ID as groups of three digits from the left, joined by blanks.
[[nodiscard]] std::string group_id(const std::string& id);
// The toolbar's hover text of one screen.
[[nodiscard]] std::string screen_hover_text(const remote::ScreenInfo& screen);
// The picture's size and place in an area, keeping its proportions.
[[nodiscard]] ImageRect fit_picture(float area_left, float area_top, float area_width,
                                      float area_height, std::uint32_t width, std::uint32_t height);

// Colours of the texts and dots (red, green, blue, fully opaque).
inline constexpr std::uint32_t rgb(unsigned r, unsigned g, unsigned b) {
  return 0xFF000000u | (b << 16) | (g << 8) | r;  // ImGui's ABGR packing
}
inline constexpr std::uint32_t colour_red = rgb(239, 83, 80);
inline constexpr std::uint32_t colour_orange = rgb(255, 167, 38);
inline constexpr std::uint32_t colour_green = rgb(76, 175, 80);
inline constexpr std::uint32_t colour_grey = rgb(160, 160, 160);
inline constexpr std::uint32_t colour_blue = rgb(79, 140, 255);

void spinner(Frame& frame);
void small_weak_label(Frame& frame, const std::string& text);
void weak_label(const std::string& text);
void hover_text(const char* text);

// Rows that wrap: the next item, `width` wide, goes on the previous item's row when it fits
// before the row's edge, else it starts the next row. The edge is the text wrap edge when one is
// set (a framed column's), else the window's. Widths are in the current font.
void next_in_row(float width);
[[nodiscard]] float row_edge();  // in screen coordinates
[[nodiscard]] float text_width(const char* text);
[[nodiscard]] float button_width(const char* label);
[[nodiscard]] float checkbox_width(const char* label);
// `text`, or as much of it as fits in `width` followed by "…" (whole UTF-8 characters).
[[nodiscard]] std::string fitted(const std::string& text, float width);

}  // namespace tervol::gui
