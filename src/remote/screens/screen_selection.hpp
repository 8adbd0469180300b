#pragma once
// The controller's screen choice on the host, one per session, shared by the "screens" channel,
// the capture thread and the "input" callback. The effective rectangle (one monitor, or the
// union of all) is what capture and input both refer to.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "remote/screen_rect.hpp"
#include "remote/screens/screen_info.hpp"
#include "remote/screens/screen_source.hpp"

namespace tervol::remote {

// The guarded part of a selection. `selected` means nothing while `all_screens` is set.
// `change_counter` starts at 1 and grows by one whenever the effective rectangle changes; it
// is only read and written with the selection's mutex held, so it always matches the state.
struct SelectionState {
  bool all_screens = false;
  std::int64_t selected = 0;
  std::vector<ScreenInfo> screens;
  std::uint64_t change_counter = 1;
};

// Bounding box of all entries (64-bit edges, stored back into 32-bit fields); none when empty.
[[nodiscard]] std::optional<ScreenRect> union_rect(std::span<const ScreenInfo> screens);

// The rectangle capture and input use now: none for an empty list or an invalid index.
[[nodiscard]] std::optional<ScreenRect> effective_rect(const SelectionState& state);

// The first primary entry's index, else 0.
[[nodiscard]] std::int64_t primary_index(std::span<const ScreenInfo> screens);

// A fresh initial state for an enumerated list.
[[nodiscard]] SelectionState initial_selection(std::vector<ScreenInfo> screens);

// Takes a new enumeration into the state: the choice follows the old monitor's rectangle, else
// the primary, else the first; one-screen vs all-screens never flips. Returns whether anything
// changed (an identical list changes nothing).
bool apply_refresh(SelectionState& state, std::vector<ScreenInfo> fresh);

class ScreenSelection {
 public:
  ScreenSelection(std::shared_ptr<ScreenSource> source, SelectionState initial)
      : state_(std::move(initial)), source_(std::move(source)) {}
  ScreenSelection(const ScreenSelection&) = delete;
  ScreenSelection& operator=(const ScreenSelection&) = delete;

  // Runs f(state) with the mutex held. f must be short: no blocking, no other lock, no send.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(state_);
  }
  template <class F>
  decltype(auto) locked(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(std::as_const(state_));
  }

  // The facility the monitors come from; the capture thread opens its grabber on it.
  [[nodiscard]] const std::shared_ptr<ScreenSource>& source() const { return source_; }

 private:
  mutable std::mutex mutex_;
  SelectionState state_;
  std::shared_ptr<ScreenSource> source_;
};

// The rectangle and the counter it belongs to, read in one hold of the mutex.
struct CaptureTarget {
  std::uint64_t change_counter = 0;
  std::optional<ScreenRect> rect;
};

// A selection over the monitors of `source` (blocking: enumerates), choosing the primary.
[[nodiscard]] std::shared_ptr<ScreenSelection> new_screen_selection(
    std::shared_ptr<ScreenSource> source);

// Re-enumerates outside the mutex, then applies the result under it. Blocking.
void refresh_screens(ScreenSelection& selection);

[[nodiscard]] CaptureTarget capture_target(const ScreenSelection& selection);
[[nodiscard]] std::optional<ScreenRect> selected_input_rect(const ScreenSelection& selection);
[[nodiscard]] core::Json build_screen_list_message(const ScreenSelection& selection);

}  // namespace tervol::remote
