#include "remote/screens/screen_selection.hpp"

#include <algorithm>

#include "remote/screens/screen_list.hpp"

namespace tervol::remote {

namespace {

ScreenRect rect_of(const ScreenInfo& s) { return {s.x, s.y, s.w, s.h}; }

bool valid_index(const SelectionState& state) {
  return state.selected >= 0 && static_cast<std::uint64_t>(state.selected) < state.screens.size();
}

}  // namespace

std::optional<ScreenRect> union_rect(std::span<const ScreenInfo> screens) {
  if (screens.empty()) return std::nullopt;
  std::int64_t left = screens[0].x, top = screens[0].y;
  std::int64_t right = left + screens[0].w, bottom = top + screens[0].h;
  for (const auto& s : screens) {
    left = std::min<std::int64_t>(left, s.x);
    top = std::min<std::int64_t>(top, s.y);
    right = std::max<std::int64_t>(right, std::int64_t{s.x} + s.w);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{s.y} + s.h);
  }
  return ScreenRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                    static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

std::optional<ScreenRect> effective_rect(const SelectionState& state) {
  if (state.screens.empty()) return std::nullopt;
  if (state.all_screens) return union_rect(state.screens);
  if (!valid_index(state)) return std::nullopt;
  return rect_of(state.screens[static_cast<std::size_t>(state.selected)]);
}

std::int64_t primary_index(std::span<const ScreenInfo> screens) {
  auto it = std::find_if(screens.begin(), screens.end(), [](const ScreenInfo& s) { return s.primary; });
  return it == screens.end() ? 0 : static_cast<std::int64_t>(it - screens.begin());
}

SelectionState initial_selection(std::vector<ScreenInfo> screens) {
  SelectionState state;
  state.selected = primary_index(screens);
  state.screens = std::move(screens);
  return state;
}

bool apply_refresh(SelectionState& state, std::vector<ScreenInfo> fresh) {
  if (fresh == state.screens) return false;
  const auto old_rect = effective_rect(state);
  if (!state.all_screens) {
    std::int64_t next = -1;
    if (valid_index(state)) {
      const ScreenRect wanted = rect_of(state.screens[static_cast<std::size_t>(state.selected)]);
      auto it = std::find_if(fresh.begin(), fresh.end(),
                             [&](const ScreenInfo& s) { return rect_of(s) == wanted; });
      if (it != fresh.end()) next = it - fresh.begin();
    }
    state.selected = next >= 0 ? next : primary_index(fresh);
  }
  state.screens = std::move(fresh);
  if (effective_rect(state) != old_rect) ++state.change_counter;
  return true;
}

std::shared_ptr<ScreenSelection> new_screen_selection(std::shared_ptr<ScreenSource> source) {
  auto state = initial_selection(enumerate_screens(*source));
  return std::make_shared<ScreenSelection>(std::move(source), std::move(state));
}

void refresh_screens(ScreenSelection& selection) {
  auto fresh = enumerate_screens(*selection.source());
  selection.locked([&](SelectionState& state) { apply_refresh(state, std::move(fresh)); });
}

CaptureTarget capture_target(const ScreenSelection& selection) {
  return selection.locked([](const SelectionState& state) {
    return CaptureTarget{state.change_counter, effective_rect(state)};
  });
}

std::optional<ScreenRect> selected_input_rect(const ScreenSelection& selection) {
  return selection.locked([](const SelectionState& state) { return effective_rect(state); });
}

core::Json build_screen_list_message(const ScreenSelection& selection) {
  return selection.locked([](const SelectionState& state) {
    return screen_list_message(state.screens, state.all_screens, state.selected);
  });
}

}  // namespace tervol::remote
