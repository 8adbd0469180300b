#include "gui/input_capture.hpp"

#include <optional>
#include <utility>

#include "core/utf8.hpp"
#include "gui/key_names.hpp"
#include "platform/window/layout_keysym.hpp"

namespace tervol::gui {
namespace {

namespace window = platform::window;
namespace record = platform::window::record;

struct Relative {
  float x = 0;
  float y = 0;
};

// The point's place on the picture; nothing outside it (both edges count as inside).
std::optional<Relative> on_image(const window::Point& p, const ImageRect& r) {
  const float nx = (p.x - r.left) / r.width;
  const float ny = (p.y - r.top) / r.height;
  if (!(nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1)) return std::nullopt;
  return Relative{nx, ny};
}

core::Json key_json(const std::string& name, bool down) { return {{"t", "k"}, {"k", name}, {"d", down}}; }
core::Json move_json(Relative at) { return {{"t", "m"}, {"x", at.x}, {"y", at.y}}; }

// Left, middle, right: "b" 1, 2, 3 and their index in InputCaptureState::buttons.
std::optional<int> button_number(int glfw_button) {
  switch (glfw_button) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return std::nullopt;
  }
}

class Collector {
 public:
  Collector(InputCaptureState& state, const ImageRect& rect, bool keyboard)
      : state_(state), rect_(rect), keyboard_(keyboard) {}

  void modifiers(const window::Modifiers& mods) {
    modifier("Shift", state_.shift, mods.shift);
    modifier("Control", state_.ctrl, mods.ctrl);
    modifier("Alt", state_.alt, mods.alt);
    // "Meta" follows a Mac command modifier, which this platform does not have.
    state_.meta = false;
  }

  void operator()(const record::Key& key) {
    modifiers(key.mods);
    if (window::modifier_of(key.keysym) != window::ModifierKey::none) return;
    if (!key.pressed) {
      if (auto down = state_.keys_down.find(key.key); down != state_.keys_down.end()) {
        out_.push_back(key_json(down->second, false));
        state_.keys_down.erase(down);
      } else if (auto name = named_key(key.key); name && keyboard_) {
        out_.push_back(key_json(*name, false));
      }
      return;
    }
    if (!keyboard_) return;
    std::optional<std::string> name = named_key(key.key);
    // Other keys are shortcuts only; their characters come as text. AltGr is no shortcut.
    if (!name && (key.mods.ctrl || key.mods.alt) && !key.mods.altgr) name = other_key_name(key.keysym);
    if (!name) return;
    out_.push_back(key_json(*name, true));
    state_.keys_down[key.key] = *name;
  }

  void operator()(const record::Text& text) {
    if (!keyboard_ || !is_typed_character(text.codepoint)) return;
    std::string name;
    core::append_utf8(name, text.codepoint);
    out_.push_back(key_json(name, true));
    out_.push_back(key_json(name, false));
  }

  void operator()(const record::Move& move) {
    pointer_ = move.at;
    if (auto at = on_image(move.at, rect_)) latest_move_ = at;
  }

  void operator()(const record::Button& button) {
    auto number = button_number(button.button);
    if (!number) return;
    bool& marked = state_.buttons[static_cast<std::size_t>(*number - 1)];
    if (button.pressed) {
      auto at = on_image(button.at, rect_);
      if (!at) return;
      out_.push_back(move_json(*at));
      out_.push_back({{"t", "b"}, {"b", *number}, {"d", true}});
      marked = true;
    } else if (marked) {
      out_.push_back({{"t", "b"}, {"b", *number}, {"d", false}});
      marked = false;
    }
  }

  void operator()(const record::Wheel& wheel) {
    if (!pointer_ || !on_image(*pointer_, rect_)) return;
    // One notch is 100; down and right are positive, as in the input format.
    out_.push_back({{"t", "w"}, {"dx", wheel.right * 100.0f}, {"dy", wheel.down * 100.0f}});
  }

  void operator()(const record::Enter&) {}
  void operator()(const record::Leave&) { pointer_.reset(); }
  void operator()(const record::Drop&) {}

  void start(std::optional<window::Point> pointer) { pointer_ = pointer; }

  core::Json finish(const window::Modifiers& end_mods) {
    modifiers(end_mods);
    if (latest_move_) out_.push_back(move_json(*latest_move_));
    return std::move(out_);
  }

 private:
  void modifier(const std::string& name, bool& held, bool now) {
    if (held == now) return;
    held = now;
    if (now) {
      if (!keyboard_) return;
      out_.push_back(key_json(name, true));
      state_.modifiers_down.insert(name);
    } else if (state_.modifiers_down.erase(name) != 0) {
      out_.push_back(key_json(name, false));
    }
  }

  InputCaptureState& state_;
  const ImageRect& rect_;
  const bool keyboard_;
  core::Json out_ = core::Json::array();
  std::optional<window::Point> pointer_;
  std::optional<Relative> latest_move_;
};

}  // namespace

core::Json collect_input_events(InputCaptureState& state, const window::FrameInput& frame,
                                const ImageRect& rect, bool keyboard) {
  Collector collector(state, rect, keyboard);
  collector.start(frame.pointer_at_start);
  for (const auto& event : frame.events) std::visit(collector, event);
  return collector.finish(frame.mods);
}

std::string input_message(const core::Json& events) { return core::to_compact(events); }

}  // namespace tervol::gui
