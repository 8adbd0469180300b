#include "remote/input/input_event.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tervol::remote {
namespace {

std::optional<double> number_at(const core::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> bool_at(const core::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

double clamp_unit(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

std::optional<InputEvent> parse_input_event(const core::Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto kind = element.find("t");
  if (kind == element.end() || !kind->is_string()) return std::nullopt;
  const auto& t = kind->get_ref<const std::string&>();
  if (t.size() != 1) return std::nullopt;

  switch (t[0]) {
    case 'm': {
      auto x = number_at(element, "x");
      auto y = number_at(element, "y");
      if (!x || !y) return std::nullopt;
      return PointerMove{*x, *y};
    }
    case 'b': {
      auto b = element.find("b");
      auto d = bool_at(element, "d");
      // Only a JSON integer counts: 1.0 is a fraction to the reader, and negatives are signed.
      if (b == element.end() || !b->is_number_unsigned() || !d) return std::nullopt;
      auto n = b->get<std::uint64_t>();
      if (n < 1 || n > 3) return std::nullopt;
      return ButtonEvent{static_cast<std::uint32_t>(n), *d};
    }
    case 'w':
      return WheelEvent{number_at(element, "dx").value_or(0.0),
                        number_at(element, "dy").value_or(0.0)};
    case 'k': {
      auto k = element.find("k");
      auto d = bool_at(element, "d");
      if (k == element.end() || !k->is_string() || !d) return std::nullopt;
      const auto& name = k->get_ref<const std::string&>();
      if (name.size() > max_key_name_bytes) return std::nullopt;
      return KeyEvent{name, *d};
    }
    default:
      return std::nullopt;
  }
}

std::int32_t round_to_i32(double v) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(v), lo, hi));
}

std::pair<std::int32_t, std::int32_t> map_to_rect(double x, double y, const ScreenRect& rect) {
  const double span_w = rect.w == 0 ? 0.0 : static_cast<double>(rect.w) - 1;
  const double span_h = rect.h == 0 ? 0.0 : static_cast<double>(rect.h) - 1;
  return {round_to_i32(clamp_unit(x) * span_w + rect.x),
          round_to_i32(clamp_unit(y) * span_h + rect.y)};
}

}  // namespace tervol::remote
