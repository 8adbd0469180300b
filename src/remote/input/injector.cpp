#include "remote/input/injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "remote/input/input_event.hpp"

namespace tervol::remote {
namespace {

std::uint32_t facility_button(std::uint32_t button) { return button == 1 || button == 2 ? button : 3; }

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The signed notches to scroll for one delta on an axis whose small deltas so far add up to
// `rest`.
std::int32_t take_notches(double& rest, double delta) {
  if (std::isnan(delta) || delta == 0) return 0;
  if (std::fabs(delta) >= 100) {
    const auto n = static_cast<std::int32_t>(wheel_notches(delta));
    return delta < 0 ? -n : n;
  }
  if ((rest < 0) != (delta < 0)) rest = 0;  // the other way: start afresh
  rest += delta;
  const double whole = std::trunc(rest / 100);
  rest -= whole * 100;
  return static_cast<std::int32_t>(whole);
}

}  // namespace

std::uint32_t wheel_notches(double delta) {
  if (delta == 0 || std::isnan(delta)) return 0;
  const double n = std::min(std::round(std::fabs(delta) / 100.0), double{max_wheel_notches});
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(n), 1);
}

Injector::Injector(std::unique_ptr<InputBackend> backend, LineSink debug)
    : backend_(std::move(backend)), debug_(std::move(debug)) {}

core::Status Injector::move_normalized(double x, double y) {
  auto primary = backend_->primary_screen();
  if (!primary) return primary.error();
  if (primary->w == 0 || primary->h == 0) {
    return core::Error("no se pudo leer el tamaño de la pantalla principal");
  }
  // Relative to the primary monitor, which need not sit at the desktop's origin.
  auto [px, py] = map_to_rect(x, y, ScreenRect{0, 0, primary->w, primary->h});
  return backend_->move_pointer(saturating_add(px, primary->x), saturating_add(py, primary->y));
}

core::Status Injector::move_absolute(std::int32_t x, std::int32_t y) {
  return backend_->move_pointer(x, y);
}

core::Status Injector::press_button(std::uint32_t button, bool down) {
  if (auto s = backend_->button(facility_button(button), down); !s) return s;
  std::erase(held_buttons_, button);
  if (down) held_buttons_.push_back(button);
  return {};
}

core::Status Injector::scroll_wheel(double dx, double dy) {
  if (auto v = take_notches(wheel_rest_y_, dy); v != 0) {
    if (auto s = backend_->wheel(WheelAxis::vertical, v); !s) return s;
  }
  if (auto h = take_notches(wheel_rest_x_, dx); h != 0) return backend_->wheel(WheelAxis::horizontal, h);
  return {};
}

core::Status Injector::press_key(std::string_view name, bool down) {
  return send_named_key(keys_, *backend_, name, down, debug_);
}

void Injector::release_all() {
  const bool was_holding = holding();
  release_held_keys(keys_, *backend_);
  for (auto b : std::exchange(held_buttons_, {})) (void)backend_->button(facility_button(b), false);
  // The releases are queued like any batch: send them now.
  if (was_holding) (void)backend_->end_batch();
}

std::optional<LateRefusal> Injector::end_batch() { return backend_->end_batch(); }

}  // namespace tervol::remote
