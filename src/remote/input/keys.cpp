#include "remote/input/keys.hpp"

#include <unicode/uchar.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstdio>
#include <utility>

#include "core/console.hpp"
#include "core/parse.hpp"

namespace tervol::remote {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Left-hand modifiers, so that "Shift" + "a" looks to applications like the physical left key.
constexpr std::array<NamedKey, 27> named_keys{{
    {" ", XKB_KEY_space},
    {"Tab", XKB_KEY_Tab},
    {"Enter", XKB_KEY_Return},
    {"Backspace", XKB_KEY_BackSpace},
    {"Escape", XKB_KEY_Escape},
    {"Pause", XKB_KEY_Pause},
    {"CapsLock", XKB_KEY_Caps_Lock},
    {"ScrollLock", XKB_KEY_Scroll_Lock},
    {"Shift", XKB_KEY_Shift_L},
    {"Control", XKB_KEY_Control_L},
    {"Alt", XKB_KEY_Alt_L},
    {"OS", XKB_KEY_Super_L},
    {"Meta", XKB_KEY_Super_L},
    {"Super", XKB_KEY_Super_L},
    {"ContextMenu", XKB_KEY_Menu},
    {"PageUp", XKB_KEY_Prior},
    {"PageDown", XKB_KEY_Next},
    {"End", XKB_KEY_End},
    {"Home", XKB_KEY_Home},
    {"ArrowLeft", XKB_KEY_Left},
    {"ArrowUp", XKB_KEY_Up},
    {"ArrowRight", XKB_KEY_Right},
    {"ArrowDown", XKB_KEY_Down},
    {"PrintScreen", XKB_KEY_Print},
    {"Insert", XKB_KEY_Insert},
    {"Delete", XKB_KEY_Delete},
    {"NumLock", XKB_KEY_Num_Lock},
}};

// "F1" … "F24"; the number is read as an unsigned 16-bit decimal, so "F05" and "F+5" are F5.
std::optional<std::uint32_t> function_key(std::string_view name) {
  if (name.size() < 2 || name[0] != 'F') return std::nullopt;
  auto n = core::parse_unsigned<std::uint16_t>(name.substr(1));
  if (!n || *n < 1 || *n > 24) return std::nullopt;
  // F1 … F35 are consecutive keysyms.
  return XKB_KEY_F1 + (*n - 1U);
}

bool is_modifier_for_shortcuts(std::uint32_t keysym) {
  return keysym == XKB_KEY_Control_L || keysym == XKB_KEY_Alt_L || keysym == XKB_KEY_Super_L;
}

std::string hex_keysym(std::uint32_t keysym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", keysym);
  return buf;
}

std::string describe_action(const CharAction& action) {
  if (!action.as_key) return "Unicode";
  return "Tecla { keysym: " + hex_keysym(action.keysym) +
         ", shift: " + (action.shift ? "true" : "false") + " }";
}

std::string describe_place(const std::optional<CharKey>& place) {
  if (!place) return "fuera de la distribución";
  return "keysym=" + hex_keysym(place->keysym) + " nivel=" + (place->shift ? "1" : "0");
}

core::Status unsupported(std::string_view name) {
  return core::Error("tecla no soportada: «" + std::string(name) + "»");
}

core::Status press_character(KeyState& state, InputBackend& backend, std::string_view name,
                             char32_t c, const LineSink& debug) {
  auto place = backend.find_character(c);
  const CharAction action = char_action(state, place);
  if (debug && state.debug_lines < max_key_debug_lines) {
    ++state.debug_lines;
    debug("[teclado] «" + core::escape_control(name) + "» " + describe_place(place) + " -> " +
          describe_action(action));
  }
  if (!action.as_key) return backend.type_character(c);

  const bool wrap = action.shift && !state.held_keys.contains(XKB_KEY_Shift_L);
  if (wrap) {
    if (auto s = backend.key(XKB_KEY_Shift_L, true); !s) return s;
  }
  auto pressed = backend.key(action.keysym, true);
  core::Status shift_up;
  if (wrap) shift_up = backend.key(XKB_KEY_Shift_L, false);
  if (!pressed) return pressed;
  // The key is down even if lifting Shift failed: remember it so that it is released later.
  state.held_keys.insert(action.keysym);
  state.typed_keys.insert_or_assign(std::string(name), TypedKey{action.keysym, place ? place->key : 0});
  return shift_up;
}

using TypedKeys = decltype(KeyState::typed_keys);

// The pressed character that the release of `name` (the character c) ends. Browsers name a
// release by the Shift state at that moment, which may have changed since the press.
TypedKeys::iterator find_typed(KeyState& state, InputBackend& backend, std::string_view name,
                               char32_t c) {
  auto& typed = state.typed_keys;
  if (auto exact = typed.find(name); exact != typed.end() || typed.empty()) return exact;
  const auto folded = u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT);
  for (auto it = typed.begin(); it != typed.end(); ++it) {
    auto other = single_character(it->first);
    if (other && u_foldCase(static_cast<UChar32>(*other), U_FOLD_CASE_DEFAULT) == folded) return it;
  }
  auto place = backend.find_character(c);
  if (!place || place->key == 0) return typed.end();
  for (auto it = typed.begin(); it != typed.end(); ++it) {
    if (it->second.key == place->key) return it;
  }
  return typed.end();
}

}  // namespace

std::optional<std::uint32_t> named_key_keysym(std::string_view name) {
  for (const auto& k : named_keys) {
    if (k.name == name) return k.keysym;
  }
  return function_key(name);
}

std::optional<char32_t> single_character(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  if (n == 0) return std::nullopt;
  std::size_t len;
  char32_t c;
  char32_t min;
  if (p[0] < 0x80) {
    len = 1, c = p[0], min = 0;
  } else if ((p[0] & 0xE0) == 0xC0) {
    len = 2, c = p[0] & 0x1F, min = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    len = 3, c = p[0] & 0x0F, min = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    len = 4, c = p[0] & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (n != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

CharAction char_action(const KeyState& state, std::optional<CharKey> place) {
  if (!place) return {};
  const bool shift_held = state.held_keys.contains(XKB_KEY_Shift_L);
  bool modifier_held = false;
  for (auto k : state.held_keys) modifier_held = modifier_held || is_modifier_for_shortcuts(k);
  // With Ctrl, Alt or Super down the layout's key goes out with the Shift state the controller
  // holds, so shortcuts arrive as the keys applications bind them to.
  if (modifier_held) return {true, place->keysym, shift_held};
  // Shift held for a character that needs no Shift would give the other case: type it instead.
  if (!shift_held || place->shift) return {true, place->keysym, place->shift};
  return {};
}

core::Status send_named_key(KeyState& state, InputBackend& backend, std::string_view name,
                            bool down, const LineSink& debug) {
  if (auto keysym = named_key_keysym(name)) {
    // Bookkeeping first: a refused event still counts, so release-all covers it.
    if (down) {
      state.held_keys.insert(*keysym);
    } else {
      state.held_keys.erase(*keysym);
    }
    return backend.key(*keysym, down);
  }
  auto c = single_character(name);
  if (!c) return unsupported(name);
  if (down) return press_character(state, backend, name, *c, debug);

  auto typed = find_typed(state, backend, name, *c);
  if (typed == state.typed_keys.end()) return {};  // typed as a character: already complete
  const std::uint32_t keysym = typed->second.keysym;
  state.typed_keys.erase(typed);
  state.held_keys.erase(keysym);
  return backend.key(keysym, false);
}

void release_held_keys(KeyState& state, InputBackend& backend) {
  auto held = std::exchange(state.held_keys, {});
  state.typed_keys.clear();
  for (auto keysym : held) (void)backend.key(keysym, false);
}

}  // namespace tervol::remote
