// Remote input capture over recorded frames: each row is a run of frames and what each frame
// sends to the host.

#include "gui/input_capture.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>
#include <vector>

namespace tervol::gui {
namespace {

namespace window = platform::window;
namespace record = platform::window::record;
using window::FrameInput;
using window::Modifiers;

// The picture is drawn at (100, 50), 200 × 100: (150, 75) is a quarter of the way on both axes.
const ImageRect rect{100, 50, 200, 100};

const Modifiers none{};
const Modifiers ctrl{.ctrl = true};
const Modifiers shift{.shift = true};
const Modifiers altgr{.altgr = true};
const Modifiers ctrl_alt{.ctrl = true, .alt = true};

record::Key key(int code, std::uint32_t keysym, bool pressed, Modifiers mods, bool repeat = false) {
  return record::Key{code, keysym, pressed, repeat, mods};
}
record::Key ctrl_key(bool pressed) { return key(GLFW_KEY_LEFT_CONTROL, XKB_KEY_Control_L, pressed, pressed ? ctrl : none); }
record::Key c_key(bool pressed, Modifiers mods) { return key(GLFW_KEY_C, XKB_KEY_c, pressed, mods); }
record::Move move(float x, float y) { return {{x, y}}; }
record::Button button(int b, bool pressed, float x, float y) { return {b, pressed, {x, y}}; }

FrameInput frame(std::vector<window::InputRecord> events, Modifiers end = none) {
  FrameInput f;
  f.events = std::move(events);
  f.mods = end;
  return f;
}

struct Row {
  const char* name;
  bool keyboard;
  std::vector<FrameInput> frames;
  std::vector<std::string> expected;  // one compact array per frame
};

TEST(GuiInputCapture, RecordedFrames) {
  const Row rows[] = {
      {"nothing", true, {frame({})}, {"[]"}},
      {"moves: only the last inside goes out, at the end",
       true,
       {frame({move(150, 75), move(120, 60), move(400, 400),
               key(GLFW_KEY_ENTER, XKB_KEY_Return, true, none)})},
       {R"([{"d":true,"k":"Enter","t":"k"},{"t":"m","x":0.10000000149011612,"y":0.10000000149011612}])"}},
      {"edges", true, {frame({move(100, 50)}), frame({move(300, 150)})},
       {R"([{"t":"m","x":0.0,"y":0.0}])", R"([{"t":"m","x":1.0,"y":1.0}])"}},
      {"one point outside", true, {frame({move(99, 75)}), frame({move(150, 151)})}, {"[]", "[]"}},
      {"buttons inside: a move first",
       true,
       {frame({button(0, true, 150, 75), button(0, false, 150, 75), button(1, true, 150, 75),
               button(2, true, 150, 75), button(3, true, 150, 75)})},
       {R"([{"t":"m","x":0.25,"y":0.25},{"b":1,"d":true,"t":"b"},{"b":1,"d":false,"t":"b"},)"
        R"({"t":"m","x":0.25,"y":0.25},{"b":3,"d":true,"t":"b"},{"t":"m","x":0.25,"y":0.25},)"
        R"({"b":2,"d":true,"t":"b"}])"}},
      {"press outside, release inside: nothing", true,
       {frame({button(0, true, 10, 10)}), frame({button(0, false, 150, 75)})}, {"[]", "[]"}},
      {"press inside, release outside: the release", true,
       {frame({button(0, true, 150, 75)}), frame({button(0, false, 10, 10)})},
       {R"([{"t":"m","x":0.25,"y":0.25},{"b":1,"d":true,"t":"b"}])", R"([{"b":1,"d":false,"t":"b"}])"}},
      {"wheel inside: down and right positive, 100 a notch",
       true,
       {frame({move(150, 75), record::Wheel{0, 1}, record::Wheel{-0.5f, 0}})},
       {R"([{"dx":0.0,"dy":100.0,"t":"w"},{"dx":-50.0,"dy":0.0,"t":"w"},{"t":"m","x":0.25,"y":0.25}])"}},
      {"wheel outside, or after the pointer left", true,
       {frame({move(10, 10), record::Wheel{0, 1}}), frame({move(150, 75), record::Leave{}, record::Wheel{0, 1}})},
       {"[]", R"([{"t":"m","x":0.25,"y":0.25}])"}},
      {"Ctrl+C inside one frame", true,
       {frame({ctrl_key(true), c_key(true, ctrl), c_key(false, ctrl), ctrl_key(false)})},
       {R"([{"d":true,"k":"Control","t":"k"},{"d":true,"k":"c","t":"k"},)"
        R"({"d":false,"k":"c","t":"k"},{"d":false,"k":"Control","t":"k"}])"}},
      {"Ctrl let go before C, over three frames", true,
       {frame({ctrl_key(true), c_key(true, ctrl)}, ctrl), frame({ctrl_key(false)}), frame({c_key(false, none)})},
       {R"([{"d":true,"k":"Control","t":"k"},{"d":true,"k":"c","t":"k"}])",
        R"([{"d":false,"k":"Control","t":"k"}])", R"([{"d":false,"k":"c","t":"k"}])"}},
      {"a letter without a modifier comes as text only", true,
       {frame({c_key(true, none), record::Text{U'c'}, c_key(false, none)})},
       {R"([{"d":true,"k":"c","t":"k"},{"d":false,"k":"c","t":"k"}])"}},
      {"shortcut keys by the layout's keysym", true,
       {frame({key(GLFW_KEY_Y, XKB_KEY_z, true, ctrl), key(GLFW_KEY_MINUS, XKB_KEY_minus, true, ctrl),
               key(GLFW_KEY_APOSTROPHE, XKB_KEY_apostrophe, true, ctrl), key(GLFW_KEY_SPACE, XKB_KEY_space, true, ctrl),
               key(GLFW_KEY_CAPS_LOCK, XKB_KEY_Caps_Lock, true, ctrl), key(GLFW_KEY_F13, XKB_KEY_F13, true, ctrl)},
              ctrl)},
       {R"([{"d":true,"k":"Control","t":"k"},{"d":true,"k":"z","t":"k"},{"d":true,"k":"-","t":"k"},{"d":true,"k":"'","t":"k"},)"
        R"({"d":true,"k":" ","t":"k"},{"d":true,"k":"CapsLock","t":"k"},{"d":true,"k":"F13","t":"k"}])"}},
      {"named keys with repeats; keypad Enter is Enter", true,
       {frame({key(GLFW_KEY_LEFT, XKB_KEY_Left, true, none), key(GLFW_KEY_LEFT, XKB_KEY_Left, true, none, true),
               key(GLFW_KEY_LEFT, XKB_KEY_Left, false, none), key(GLFW_KEY_KP_ENTER, XKB_KEY_KP_Enter, true, none)})},
       {R"([{"d":true,"k":"ArrowLeft","t":"k"},{"d":true,"k":"ArrowLeft","t":"k"},)"
        R"({"d":false,"k":"ArrowLeft","t":"k"},{"d":true,"k":"Enter","t":"k"}])"}},
      {"AltGr characters: text only, AltGr is not Alt", true,
       {frame({key(GLFW_KEY_RIGHT_ALT, XKB_KEY_ISO_Level3_Shift, true, altgr),
               key(GLFW_KEY_E, XKB_KEY_e, true, altgr), record::Text{U'€'}, key(GLFW_KEY_E, XKB_KEY_e, false, altgr),
               key(GLFW_KEY_RIGHT_ALT, XKB_KEY_ISO_Level3_Shift, false, none)})},
       {R"([{"d":true,"k":"€","t":"k"},{"d":false,"k":"€","t":"k"}])"}},
      {"Ctrl+Alt is a real shortcut", true,
       {frame({key(GLFW_KEY_LEFT_CONTROL, XKB_KEY_Control_L, true, ctrl),
               key(GLFW_KEY_LEFT_ALT, XKB_KEY_Alt_L, true, ctrl_alt), key(GLFW_KEY_T, XKB_KEY_t, true, ctrl_alt)},
              ctrl_alt)},
       {R"([{"d":true,"k":"Control","t":"k"},{"d":true,"k":"Alt","t":"k"},{"d":true,"k":"t","t":"k"}])"}},
      {"text: control characters skipped", true,
       {frame({record::Text{U'\t'}, record::Text{U'\n'}, record::Text{0x85}, record::Text{U'é'}})},
       {R"([{"d":true,"k":"é","t":"k"},{"d":false,"k":"é","t":"k"}])"}},
      {"keyboard off: keys, text and modifiers stay here; pointer still goes", false,
       {frame({key(GLFW_KEY_LEFT_SHIFT, XKB_KEY_Shift_L, true, shift), record::Text{U'A'},
               key(GLFW_KEY_ENTER, XKB_KEY_Return, true, shift), button(0, true, 150, 75)},
              shift)},
       {R"([{"t":"m","x":0.25,"y":0.25},{"b":1,"d":true,"t":"b"}])"}},
  };
  for (const auto& row : rows) {
    InputCaptureState state;
    ASSERT_EQ(row.frames.size(), row.expected.size()) << row.name;
    for (std::size_t i = 0; i < row.frames.size(); ++i) {
      EXPECT_EQ(input_message(collect_input_events(state, row.frames[i], rect, row.keyboard)), row.expected[i])
          << row.name << ", frame " << i;
    }
  }
}

TEST(GuiInputCapture, ModifiersRememberedWhileTheKeyboardIsOff) {
  InputCaptureState state;
  // Shift pressed while the picture has no focus: not sent, but remembered, so regaining the
  // focus with Shift still held sends nothing late; its next change goes out normally.
  EXPECT_EQ(input_message(collect_input_events(state, frame({key(GLFW_KEY_LEFT_SHIFT, XKB_KEY_Shift_L, true, shift)}, shift), rect, false)), "[]");
  EXPECT_TRUE(state.shift);
  EXPECT_EQ(input_message(collect_input_events(state, frame({}, shift), rect, true)), "[]");
  EXPECT_EQ(input_message(collect_input_events(state, frame({key(GLFW_KEY_LEFT_SHIFT, XKB_KEY_Shift_L, false, none)}), rect, true)), "[]");
  EXPECT_EQ(input_message(collect_input_events(state, frame({key(GLFW_KEY_LEFT_SHIFT, XKB_KEY_Shift_L, true, shift)}, shift), rect, true)),
            R"([{"d":true,"k":"Shift","t":"k"}])");
}

TEST(GuiInputCapture, ReleasesGoOutAfterTheFocusLeft) {
  InputCaptureState state;
  (void)collect_input_events(state, frame({ctrl_key(true), c_key(true, ctrl)}, ctrl), rect, true);
  EXPECT_EQ(input_message(collect_input_events(state, frame({c_key(false, ctrl), ctrl_key(false)}), rect, false)),
            R"([{"d":false,"k":"c","t":"k"},{"d":false,"k":"Control","t":"k"}])");
  EXPECT_TRUE(state.keys_down.empty());
  EXPECT_TRUE(state.modifiers_down.empty());
}

}  // namespace
}  // namespace tervol::gui
