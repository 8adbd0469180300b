#include "remote/screens/screen_list.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/utf8.hpp"

namespace tervol::remote {

std::optional<ScreenInfo> screen_info_from_monitor(const MonitorInfo& monitor) {
  if (monitor.w == 0 || monitor.h == 0) return std::nullopt;
  ScreenInfo info;
  const bool friendly = core::valid_utf8(monitor.friendly_name) && !core::is_blank(monitor.friendly_name);
  info.name = friendly ? monitor.friendly_name : monitor.device_name;
  info.x = monitor.x;
  info.y = monitor.y;
  info.w = monitor.w;
  info.h = monitor.h;
  info.primary = monitor.primary;
  return info;
}

void sort_screens(std::vector<ScreenInfo>& screens) {
  std::stable_sort(screens.begin(), screens.end(), [](const ScreenInfo& a, const ScreenInfo& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
}

std::vector<ScreenInfo> enumerate_screens(ScreenSource& source) {
  auto monitors = source.list_monitors();
  std::vector<ScreenInfo> screens;
  if (!monitors) return screens;
  for (const auto& monitor : *monitors) {
    if (auto info = screen_info_from_monitor(monitor)) screens.push_back(std::move(*info));
  }
  sort_screens(screens);
  return screens;
}

core::Json screen_list_message(std::span<const ScreenInfo> screens, bool all_screens,
                               std::int64_t selected) {
  core::Json list = core::Json::array();
  for (const auto& s : screens) {
    list.push_back({{"name", s.name}, {"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h},
                    {"primary", s.primary}});
  }
  return {{"t", "list"}, {"screens", std::move(list)}, {"sel", all_screens ? -1 : selected}};
}

namespace {

// An integer that fits in a signed 64-bit value.
std::optional<std::int64_t> as_int64(const core::Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v.get<std::int64_t>();
}

// A non-negative integer that fits in an unsigned 64-bit value.
std::optional<std::uint64_t> as_uint64(const core::Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  const auto i = v.get<std::int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {  // a lead byte starts the next character
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::optional<ScreenInfo> parse_screen_entry(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const core::Json* {
    auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
  };
  const core::Json *x = field("x"), *y = field("y"), *w = field("w"), *h = field("h");
  if (!x || !y || !w || !h) return std::nullopt;
  auto xv = as_int64(*x), yv = as_int64(*y);
  auto wv = as_uint64(*w), hv = as_uint64(*h);
  if (!xv || !yv || !wv || !hv) return std::nullopt;
  ScreenInfo info;
  // Each value keeps its low 32 bits, as the host's fields are 32-bit.
  info.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*xv)));
  info.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*yv)));
  info.w = static_cast<std::uint32_t>(*wv);
  info.h = static_cast<std::uint32_t>(*hv);
  if (const core::Json* name = field("name"); name && name->is_string()) {
    info.name = first_chars(name->get_ref<const std::string&>(), max_screen_name_chars);
  }
  if (const core::Json* primary = field("primary"); primary && primary->is_boolean()) {
    info.primary = primary->get<bool>();
  }
  return info;
}

}  // namespace

std::optional<ParsedScreenList> parse_screen_list_message(const core::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto t = value.find("t");
  if (t == value.end() || !t->is_string() || t->get_ref<const std::string&>() != "list") {
    return std::nullopt;
  }
  auto screens = value.find("screens");
  if (screens == value.end() || !screens->is_array()) return std::nullopt;

  ParsedScreenList out;
  const std::size_t looked_at = std::min(screens->size(), max_parsed_screens);
  for (std::size_t i = 0; i < looked_at; ++i) {
    if (auto info = parse_screen_entry((*screens)[i])) out.screens.push_back(std::move(*info));
  }
  if (auto sel = value.find("sel"); sel != value.end()) {
    if (auto n = as_int64(*sel); n && *n >= 0) out.selected = static_cast<std::uint64_t>(*n);
  }
  return out;
}

}  // namespace tervol::remote
