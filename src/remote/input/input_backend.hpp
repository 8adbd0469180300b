#pragma once
// The host's input-injection facility, as the injector sees it. src/platform/x11 implements it
// over XTest; tests/fakes has a recording twin.
//
// Contract: one backend per injector; it is called by one thread at a time (the injector slot's
// lock serialises every call; in the program every call comes from the channel's input thread)
// and each batch, up to and including its end_batch, from one thread. Every failing operation
// returns an Error whose text() is shown to the user as the reason. Pointer moves, buttons and
// the wheel are only queued: what the facility refuses of them comes back from end_batch. The
// backend keeps no record of what the controller holds beyond what it needs to undo its own key
// mappings: the injector keeps that.

#include <cstdint>
#include <optional>

#include "core/error.hpp"
#include "remote/screen_rect.hpp"

namespace tervol::remote {

// Where a character sits on the host's current keyboard map, on the first two levels of the
// active layout.
struct CharKey {
  std::uint32_t keysym = 0;  // the keysym that gives the character there
  bool shift = false;        // Shift must be down for it, given the host's lock state (Caps Lock)
  std::uint32_t key = 0;     // the key that gives it (an X keycode); 0 when not known

  friend bool operator==(const CharKey&, const CharKey&) = default;
};

enum class WheelAxis { vertical, horizontal };

// The operations whose requests are queued until the end of a batch.
enum class QueuedRequest { pointer_move, button, wheel };

// The first queued request of a batch that the facility refused, and why.
struct LateRefusal {
  QueuedRequest request;
  core::Error error;
};

class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // The primary monitor in desktop pixels (the first monitor when none is marked primary, the
  // whole desktop when there is no monitor list).
  [[nodiscard]] virtual core::Result<ScreenRect> primary_screen() = 0;
  // Pointer to a desktop pixel; the server keeps it inside the desktop.
  virtual core::Status move_pointer(std::int32_t x, std::int32_t y) = 0;
  // 1 left, 2 middle, 3 right.
  virtual core::Status button(std::uint32_t button, bool down) = 0;
  // Whole wheel notches, one click each: positive vertical scrolls down, positive horizontal right.
  virtual core::Status wheel(WheelAxis axis, std::int32_t notches) = 0;

  // The character on the first two levels of the active layout, or nothing. Keys of the main
  // keyboard come before keypad keys, and keys that need no Shift before those that do.
  [[nodiscard]] virtual std::optional<CharKey> find_character(char32_t c) = 0;
  // Press or release the key that gives `keysym` (a key of the keymap, else a spare keycode
  // mapped to it for as long as it is down). Releasing a keysym that is neither down nor on the
  // keymap does nothing.
  virtual core::Status key(std::uint32_t keysym, bool down) = 0;
  // Press and release a character that the keymap's first two levels do not have.
  virtual core::Status type_character(char32_t c) = 0;

  // After each message's events and after a release: sends everything queued and waits until
  // the facility has handled it. The first queued request that it refused, if any.
  [[nodiscard]] virtual std::optional<LateRefusal> end_batch() = 0;
};

}  // namespace tervol::remote
