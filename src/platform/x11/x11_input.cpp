#include "platform/x11/x11_input.hpp"

#include "platform/x11/x_connection.hpp"
#include "platform/x11/x_error_trap.hpp"
// Xlib defines Status as a macro: our Status is spelled Result<void> below.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervol::platform::x11 {
namespace {

using remote::CharKey;
using remote::ScreenRect;
using remote::WheelAxis;

// Enough spare keycodes that several characters typed in a row each keep their own until the
// receiving client has read them.
constexpr std::size_t max_spare_keycodes = 10;

// The XKB keymap as the server has it now, with the active group and the locked modifiers.
class Keymap {
 public:
  explicit Keymap(Display* display)
      : xkb_(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
      group_ = state.group;
      locked_ = state.locked_mods;
    }
  }
  ~Keymap() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
  }
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // A key and level that give a keysym, and whether Shift must be down for that level.
  struct Hit {
    int code = 0;
    int level = 0;
    bool shift = false;
  };

  [[nodiscard]] bool ok() const { return xkb_ != nullptr && xkb_->map != nullptr; }
  [[nodiscard]] int min_code() const { return xkb_->min_key_code; }
  [[nodiscard]] int max_code() const { return xkb_->max_key_code; }
  [[nodiscard]] bool empty_key(int code) const { return XkbKeyNumGroups(xkb_, code) == 0; }

  // The keysym at `level` of the active group, NoSymbol when there is none. The active group
  // is brought into the key's range the way the server does it.
  [[nodiscard]] KeySym at(int code, int level) const {
    const int groups = XkbKeyNumGroups(xkb_, code);
    if (groups == 0) return NoSymbol;
    const int group = effective_group(code, groups);
    if (level >= XkbKeyGroupWidth(xkb_, code, group)) return NoSymbol;
    return XkbKeySymEntry(xkb_, code, level, group);
  }

  // Whether `level` of a key is reached without Shift or with Shift alone, on top of the locked
  // modifiers: with Caps Lock on, a letter's capital needs no Shift and its small letter does.
  [[nodiscard]] std::optional<bool> shift_for(int code, int level) const {
    if (level_with(code, locked_) == level) return false;
    if (level_with(code, locked_ | ShiftMask) == level) return true;
    return std::nullopt;
  }

  // Every symbol of a key, all groups and levels.
  [[nodiscard]] std::vector<KeySym> all_symbols(int code) const {
    std::vector<KeySym> out;
    const int n = XkbKeyNumSyms(xkb_, code);
    const KeySym* syms = XkbKeySymsPtr(xkb_, code);
    for (int i = 0; i < n; ++i) out.push_back(syms[i]);
    return out;
  }

  // The best key with a matching keysym on the first two levels of the active group: main
  // keyboard before keypad (a "*" typed is the main keyboard's, not KP_Multiply), then no Shift
  // before Shift, then the lowest keycode. The same search serves characters and keys by keysym,
  // so both agree.
  template <class Match>
  [[nodiscard]] std::optional<Hit> find(Match match) const {
    std::optional<Hit> best;
    int best_rank = 0;
    for (int code = min_code(); code <= max_code(); ++code) {
      for (int level = 0; level < 2; ++level) {
        const KeySym sym = at(code, level);
        if (sym == NoSymbol || !match(sym)) continue;
        const auto shift = shift_for(code, level);
        if (!shift) continue;
        const int rank = (IsKeypadKey(sym) ? 2 : 0) + (*shift ? 1 : 0);
        if (!best || rank < best_rank) {
          best = Hit{code, level, *shift};
          best_rank = rank;
        }
      }
    }
    return best;
  }

 private:
  [[nodiscard]] int effective_group(int code, int groups) const {
    int group = group_;
    if (group < groups) return group;
    const unsigned char info = XkbKeyGroupInfo(xkb_, code);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbRedirectIntoRange:
        group = XkbOutOfRangeGroupNumber(info);
        return group < groups ? group : 0;
      case XkbClampIntoRange:
        return groups - 1;
      default:
        return group % groups;
    }
  }

  // The level that the modifiers `mods` select on a key, as the key's type maps them.
  [[nodiscard]] int level_with(int code, unsigned mods) const {
    const int groups = XkbKeyNumGroups(xkb_, code);
    if (groups == 0) return -1;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, code, effective_group(code, groups));
    const unsigned relevant = mods & type->mods.mask;
    for (int i = 0; i < type->map_count; ++i) {
      const auto& entry = type->map[i];
      if (entry.active && entry.mods.mask == relevant) return entry.level;
    }
    return 0;
  }

  XkbDescPtr xkb_;
  int group_ = 0;
  unsigned locked_ = 0;
};

// Waits for the server to handle everything sent so far; the first X error among it as a failure.
core::Result<void> finish(XErrorTrap& trap) {
  if (const auto& error = trap.sync()) return core::Error(*error);
  return {};
}

struct Spare {
  int code = 0;
  KeySym keysym = NoSymbol;  // what we mapped it to; NoSymbol while unused
  std::uint64_t last_used = 0;
};

class X11Input final : public remote::InputBackend {
 public:
  explicit X11Input(Display* display) : display_(display) {}

  ~X11Input() override {
    {
      XUseLock use;
      (void)end_batch();
      XErrorTrap trap(display_);
      for (const auto& [keysym, code] : down_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
      down_.clear();
      clear_spares();
      (void)trap.sync();
    }
    close_connection(display_);
  }

  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  core::Result<ScreenRect> primary_screen() override {
    XUseLock use;
    XErrorTrap trap(display_);
    const Window root = DefaultRootWindow(display_);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count);
    std::optional<ScreenRect> found;
    for (int i = 0; i < count; ++i) {
      const auto& m = monitors[i];
      if (!found || m.primary) {
        found = ScreenRect{m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                           static_cast<std::uint32_t>(std::max(m.height, 0))};
        if (m.primary) break;
      }
    }
    // A server without monitor support refuses the request: fall back to the whole desktop.
    if (monitors) XRRFreeMonitors(monitors);
    if (found) return *found;

    Window r;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    if (!XGetGeometry(display_, root, &r, &x, &y, &w, &h, &border, &depth)) {
      return core::Error("no se pudo leer el tamaño de la pantalla principal");
    }
    return ScreenRect{0, 0, w, h};
  }

  core::Result<void> move_pointer(std::int32_t x, std::int32_t y) override {
    XUseLock use;
    // Coordinates travel as 16-bit values: clamp rather than wrap around.
    const auto cx = std::clamp<std::int32_t>(x, 0, 32767);
    const auto cy = std::clamp<std::int32_t>(y, 0, 32767);
    queue(remote::QueuedRequest::pointer_move);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), cx, cy, CurrentTime);
    return {};
  }

  core::Result<void> button(std::uint32_t b, bool down) override {
    XUseLock use;
    queue(remote::QueuedRequest::button);
    XTestFakeButtonEvent(display_, b, down ? True : False, CurrentTime);
    return {};
  }

  core::Result<void> wheel(WheelAxis axis, std::int32_t notches) override {
    XUseLock use;
    const unsigned b = axis == WheelAxis::vertical ? (notches > 0 ? 5 : 4) : (notches > 0 ? 7 : 6);
    const std::int64_t clicks = notches < 0 ? -std::int64_t{notches} : notches;
    queue(remote::QueuedRequest::wheel);
    for (std::int64_t i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(display_, b, True, CurrentTime);
      XTestFakeButtonEvent(display_, b, False, CurrentTime);
    }
    return {};
  }

  std::optional<CharKey> find_character(char32_t c) override {
    XUseLock use;
    XErrorTrap trap(display_);
    Keymap map(display_);
    if (!map.ok()) return std::nullopt;
    auto hit = map.find([c](KeySym sym) { return xkb_keysym_to_utf32(sym) == c; });
    if (!hit) return std::nullopt;
    return CharKey{static_cast<std::uint32_t>(map.at(hit->code, hit->level)), hit->shift,
                   static_cast<std::uint32_t>(hit->code)};
  }

  core::Result<void> key(std::uint32_t keysym, bool down) override {
    XUseLock use;
    XErrorTrap trap(display_);
    if (!down) {
      std::optional<int> code;
      if (auto it = down_.find(keysym); it != down_.end()) {
        code = it->second;
        down_.erase(it);
      } else {
        code = keymap_code(keysym);
      }
      if (!code) return {};
      XTestFakeKeyEvent(display_, *code, False, CurrentTime);
      return finish(trap);
    }

    auto code = keymap_code(keysym);
    if (!code) {
      auto spare = spare_for(keysym);
      if (!spare) return spare.error();
      code = *spare;
    }
    down_[keysym] = *code;
    XTestFakeKeyEvent(display_, *code, True, CurrentTime);
    auto status = finish(trap);
    if (!status.ok()) down_.erase(keysym);
    return status;
  }

  core::Result<void> type_character(char32_t c) override {
    XUseLock use;
    XErrorTrap trap(display_);
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
    if (keysym == XKB_KEY_NoSymbol) return core::Error("carácter que no se puede escribir");
    auto code = spare_for(keysym);
    if (!code) return code.error();
    XTestFakeKeyEvent(display_, *code, True, CurrentTime);
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    return finish(trap);
  }

  // One round trip per batch rather than one per event; the batch's trap catches what the
  // server refuses, and the request's serial tells which queued call it came from.
  std::optional<remote::LateRefusal> end_batch() override {
    XUseLock use;
    if (!batch_trap_) return std::nullopt;
    std::optional<remote::LateRefusal> refusal;
    if (const auto& error = batch_trap_->sync()) {
      const unsigned long serial = batch_trap_->error_serial();
      auto from = std::find_if(queued_.rbegin(), queued_.rend(),
                               [serial](const Queued& q) { return q.serial <= serial; });
      const auto request = from != queued_.rend() ? from->request : queued_.front().request;
      refusal = remote::LateRefusal{request, core::Error(*error)};
    }
    batch_trap_.reset();
    queued_.clear();
    return refusal;
  }

 private:
  struct Queued {
    unsigned long serial;  // of the call's first request
    remote::QueuedRequest request;
  };

  // Opens the batch's trap with its first queued call.
  void queue(remote::QueuedRequest request) {
    if (!batch_trap_) batch_trap_.emplace(display_);
    queued_.push_back(Queued{NextRequest(display_), request});
  }

  std::optional<int> keymap_code(KeySym keysym) {
    Keymap map(display_);
    if (!map.ok()) return std::nullopt;
    auto hit = map.find([keysym](KeySym sym) { return sym == keysym; });
    if (!hit) return std::nullopt;
    return hit->code;
  }

  [[nodiscard]] bool is_down(int code) const {
    return std::any_of(down_.begin(), down_.end(), [code](const auto& d) { return d.second == code; });
  }

  // Still as we left it: empty, or holding nothing but our keysym.
  static bool still_ours(const Keymap& map, const Spare& spare) {
    for (KeySym sym : map.all_symbols(spare.code)) {
      if (sym != NoSymbol && sym != spare.keysym) return false;
    }
    return true;
  }

  // A keycode that gives `keysym`: a spare already mapped to it, else the least recently used
  // spare that is not down, remapped.
  core::Result<int> spare_for(KeySym keysym) {
    Keymap map(display_);
    if (!map.ok()) return core::Error("no se pudo leer el mapa de teclado");
    // Someone else (a layout change) may have taken a spare keycode: let it go.
    std::erase_if(spares_, [&](const Spare& s) { return !still_ours(map, s); });
    if (spares_.empty()) find_spares(map);

    Spare* pick = nullptr;
    for (auto& s : spares_) {
      if (s.keysym == keysym && !map.empty_key(s.code)) {
        pick = &s;
        break;
      }
    }
    if (!pick) {
      for (auto& s : spares_) {
        if (!is_down(s.code) && (!pick || s.last_used < pick->last_used)) pick = &s;
      }
      if (!pick) return core::Error("no queda ningún código de tecla libre en el teclado");
      XErrorTrap trap(display_);
      const bool sent = map_spare(pick->code, keysym);
      pick->keysym = keysym;
      auto s = finish(trap);
      if (!sent && s.ok()) s = core::Error("no se pudo cambiar el mapa de teclado");
      if (!s.ok()) {
        pick->keysym = NoSymbol;
        return s.error();
      }
    }
    pick->last_used = ++use_clock_;
    return pick->code;
  }

  // Maps a spare keycode to `keysym` on both levels, so a held Shift changes nothing, with the
  // ALPHABETIC type, which uses up Lock as well: clients apply Caps Lock themselves to a key whose
  // type leaves Lock unused, and would turn "ñ" typed on a host with Caps Lock on into "Ñ".
  bool map_spare(int code, KeySym keysym) {
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) return false;
    XkbMapChangesRec changes{};
    int types[XkbNumKbdGroups] = {XkbAlphabeticIndex};
    bool ok = XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes) == Success;
    if (ok) {
      KeySym* syms = XkbResizeKeySyms(xkb, code, 2);
      ok = syms != nullptr;
      if (ok) {
        syms[0] = syms[1] = keysym;
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(code);
        changes.num_key_syms = 1;
        ok = XkbChangeMap(display_, xkb, &changes) == True;
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
  }

  void find_spares(const Keymap& map) {
    // Keycode 8 is left alone: some clients ignore it.
    for (int code = std::max(map.min_code(), 9); code <= map.max_code(); ++code) {
      if (spares_.size() >= max_spare_keycodes) break;
      if (map.empty_key(code)) spares_.push_back(Spare{code, NoSymbol, 0});
    }
  }

  void clear_spares() {
    Keymap map(display_);
    if (!map.ok()) return;
    for (const auto& s : spares_) {
      if (s.keysym == NoSymbol || map.empty_key(s.code) || !still_ours(map, s)) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, s.code, 2, none, 1);
    }
    spares_.clear();
  }

  Display* display_;
  std::optional<XErrorTrap> batch_trap_;  // open from the batch's first queued call to its end
  std::vector<Queued> queued_;
  std::map<std::uint32_t, int> down_;  // keysym → keycode pressed for it
  std::vector<Spare> spares_;
  std::uint64_t use_clock_ = 0;
};

}  // namespace

core::Result<std::unique_ptr<remote::InputBackend>> open_x11_input(const char* display_name) {
  Display* display = open_connection(display_name, {XExtension::xtest, XExtension::xkb, XExtension::randr});
  if (display == nullptr) {
    return core::Error(std::string("no se pudo abrir la pantalla X «") + XDisplayName(display_name) +
                       "»");
  }
  const char* missing = nullptr;
  {
    XUseLock use;
    int event_base, error_base, major, minor;
    int opcode;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      missing = "el servidor X no tiene la extensión XTEST";
    } else {
      major = XkbMajorVersion;
      minor = XkbMinorVersion;
      if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
        missing = "el servidor X no tiene la extensión XKEYBOARD";
      }
    }
  }
  if (missing != nullptr) {
    close_connection(display);
    return core::Error(missing);
  }
  return std::unique_ptr<remote::InputBackend>(std::make_unique<X11Input>(display));
}

}  // namespace tervol::platform::x11
