#include "remote/screens/screen_choice.hpp"

#include <limits>

namespace tervol::remote {

std::optional<std::int64_t> parse_screen_choice(std::string_view message) {
  auto value = core::parse_json(message);
  if (!value || !value->is_object()) return std::nullopt;
  auto t = value->find("t");
  if (t == value->end() || !t->is_string() || t->get_ref<const std::string&>() != "sel") {
    return std::nullopt;
  }
  auto i = value->find("i");
  if (i == value->end() || !i->is_number_integer()) return std::nullopt;
  if (i->is_number_unsigned()) {
    const auto u = i->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return i->get<std::int64_t>();
}

bool apply_screen_choice(SelectionState& state, std::int64_t n) {
  const auto count = static_cast<std::int64_t>(state.screens.size());
  if (n < 0) {
    if (state.all_screens) return true;
    const auto old_rect = effective_rect(state);
    state.all_screens = true;
    // With an empty list there is no rectangle before or after, so the counter stays.
    if (!state.screens.empty() && effective_rect(state) != old_rect) ++state.change_counter;
    return true;
  }
  if (n >= count) return false;
  if (!state.all_screens && n == state.selected) return true;
  const auto old_rect = effective_rect(state);
  state.all_screens = false;
  state.selected = n;
  if (effective_rect(state) != old_rect) ++state.change_counter;
  return true;
}

std::string screen_choice_text() { return "todas"; }

std::string screen_choice_log_line(std::int64_t n) {
  const std::string which = n < 0 ? screen_choice_text() : "la pantalla " + std::to_string(n + 1);
  return "[pantallas] el visor eligió " + which;
}

core::Json screen_choice_message(std::int64_t n) { return {{"t", "sel"}, {"i", n}}; }

ScreenChoiceOutcome handle_screen_choice(ScreenSelection& selection, std::string_view message) {
  ScreenChoiceOutcome out;
  const auto n = parse_screen_choice(message);
  if (!n) return out;
  const bool logged = selection.locked([&](SelectionState& state) { return apply_screen_choice(state, *n); });
  if (logged) out.log_line = screen_choice_log_line(*n);
  out.reply = build_screen_list_message(selection);
  return out;
}

}  // namespace tervol::remote
