#pragma once
// The host's input injector for one "input" channel: the backend plus everything the controller
// holds (mouse buttons, keys), so that all of it can be released when control ends.
//
// Only the thread that holds the injector slot's lock uses an Injector (in the program, the
// channel's input thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "remote/input/input_backend.hpp"
#include "remote/input/keys.hpp"

namespace tervol::remote {

// Whole notches for a wheel delta in 1/100 notch: round(|d| / 100) halves away from zero, at
// most 10, and at least 1 for any non-zero delta.
[[nodiscard]] std::uint32_t wheel_notches(double delta);

inline constexpr std::uint32_t max_wheel_notches = 10;

class Injector {
 public:
  // `debug` (TERVOL_DEBUG) turns on the "[teclado]" lines of the first character presses and
  // lets failure lines name typed characters; it receives those lines.
  explicit Injector(std::unique_ptr<InputBackend> backend, LineSink debug = {});

  // Absolute move on the primary monitor, x and y in 0..1.
  core::Status move_normalized(double x, double y);
  // Absolute move to a desktop pixel.
  core::Status move_absolute(std::int32_t x, std::int32_t y);
  // 1 left, 2 middle, anything else right.
  core::Status press_button(std::uint32_t button, bool down);
  // Vertical first (positive dy = down), then horizontal (positive dx = right); a vertical
  // failure skips the horizontal part. A delta of a notch (100) or more scrolls wheel_notches of
  // it; smaller ones, which touchpads send in long runs, add up per axis and direction until they
  // make whole notches.
  core::Status scroll_wheel(double dx, double dy);
  core::Status press_key(std::string_view name, bool down);
  // Every held key, then every held button, then the end of a batch when anything was held;
  // failures are ignored.
  void release_all();
  // The backend's end of a batch (InputBackend::end_batch).
  [[nodiscard]] std::optional<LateRefusal> end_batch();

  [[nodiscard]] bool debug() const { return static_cast<bool>(debug_); }
  // A key or button is down through this injector.
  [[nodiscard]] bool holding() const { return !keys_.held_keys.empty() || !held_buttons_.empty(); }
  [[nodiscard]] const std::vector<std::uint32_t>& held_buttons() const { return held_buttons_; }

 private:
  std::unique_ptr<InputBackend> backend_;
  std::vector<std::uint32_t> held_buttons_;  // each at most once, in order of pressing
  // Wheel units under a whole notch not yet scrolled, signed by direction.
  double wheel_rest_x_ = 0;
  double wheel_rest_y_ = 0;
  KeyState keys_;
  LineSink debug_;
};

}  // namespace tervol::remote
