#pragma once
// The elements of an "input" message: one JSON array of event objects per message, each with its
// one-character kind under "t".

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "remote/screen_rect.hpp"

namespace tervol::remote {

// {"t":"m","x":…,"y":…}: pointer to a position normalised to the remote picture, (0,0) top left
// to (1,1) bottom right; kept as received, clamped when mapped.
struct PointerMove {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointerMove&, const PointerMove&) = default;
};

// {"t":"b","b":1|2|3,"d":bool}: left, middle or right button pressed (true) or released.
struct ButtonEvent {
  std::uint32_t button = 0;
  bool down = false;
  friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

// {"t":"w","dx":…,"dy":…}: wheel in units of 1/100 notch; a missing delta is 0.
struct WheelEvent {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};

// {"t":"k","k":name,"d":bool}: key by name, at most 32 bytes.
struct KeyEvent {
  std::string name;
  bool down = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

using InputEvent = std::variant<PointerMove, ButtonEvent, WheelEvent, KeyEvent>;

inline constexpr std::size_t max_key_name_bytes = 32;

// One array element; nothing when it is not a valid event (skipped without a message).
[[nodiscard]] std::optional<InputEvent> parse_input_event(const core::Json& element);

// A normalised position on `rect`: each coordinate clamped to 0..1, scaled to the rectangle's
// last pixel, rounded half away from zero and saturated to 32 bits.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> map_to_rect(double x, double y,
                                                               const ScreenRect& rect);

// round(v) saturated to the signed 32-bit range.
[[nodiscard]] std::int32_t round_to_i32(double v);

}  // namespace tervol::remote
