#pragma once
// Keyboard injection by key name: the names a browser or the desktop window reports ("Enter",
// "ArrowLeft", "F5", or the character typed, such as "a" or "ñ") turned into keys of the host.
// Named keys map to keysyms; a character goes out as the host layout's own key when it is on the
// first two levels (so Ctrl+C and friends reach applications as real shortcuts), otherwise it is
// typed as a character. Every key pressed is remembered so that everything can be released when
// control ends.
//
// Only the thread that holds the injector slot's lock touches a KeyState.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "remote/input/input_backend.hpp"

namespace tervol::remote {

using LineSink = std::function<void(std::string_view)>;

// A character pressed as a layout key.
struct TypedKey {
  std::uint32_t keysym = 0;  // what was pressed for it
  std::uint32_t key = 0;     // the key it went down on (CharKey::key)
};

struct KeyState {
  // Keysyms pressed through this state and not yet released.
  std::set<std::uint32_t> held_keys;
  // Characters pressed as a layout key whose release is still due, by name.
  std::map<std::string, TypedKey, std::less<>> typed_keys;
  // "[teclado]" lines printed so far (at most max_key_debug_lines).
  std::uint32_t debug_lines = 0;
};

inline constexpr std::uint32_t max_key_debug_lines = 40;

// How a pressed character is sent.
struct CharAction {
  bool as_key = false;     // false: typed as a character (pressed and released at once)
  std::uint32_t keysym = 0;  // as_key: the layout key's keysym
  bool shift = false;      // as_key: wrap the press in a left-Shift press and release

  friend bool operator==(const CharAction&, const CharAction&) = default;
};

// The keysym of a named key ("Enter", "F1" to "F24" …), exact and case-sensitive; nothing for
// any other name.
[[nodiscard]] std::optional<std::uint32_t> named_key_keysym(std::string_view name);

// The character of a name that is exactly one Unicode scalar value.
[[nodiscard]] std::optional<char32_t> single_character(std::string_view name);

// The choice for a character press, given where the layout has it and what this state holds.
[[nodiscard]] CharAction char_action(const KeyState& state, std::optional<CharKey> place);

// Press (`down`) or release a key given by name. `debug`, when set, receives the "[teclado]"
// line of each of the first character presses. The release of a character finds the press it
// ends even when Shift changed in between: the same name, else the same letter in the other case
// ("H" pressed, "h" released), else a character pressed on the same key ("1" pressed, "!"
// released).
core::Status send_named_key(KeyState& state, InputBackend& backend, std::string_view name,
                            bool down, const LineSink& debug = {});

// Releases every held key and forgets typed characters; never fails.
void release_held_keys(KeyState& state, InputBackend& backend);

}  // namespace tervol::remote
