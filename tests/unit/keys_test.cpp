#include "remote/input/keys.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_input_backend.hpp"

namespace tervol::remote {
namespace {

using Calls = std::vector<std::string>;

struct NamedCase {
  const char* name;
  std::optional<std::uint32_t> keysym;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class KeysNamed : public testing::TestWithParam<NamedCase> {};

TEST_P(KeysNamed, Keysym) {
  EXPECT_EQ(named_key_keysym(GetParam().name), GetParam().keysym) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeysNamed,
    testing::Values(NamedCase{" ", XKB_KEY_space}, NamedCase{"Tab", XKB_KEY_Tab},
                    NamedCase{"Enter", XKB_KEY_Return}, NamedCase{"Backspace", XKB_KEY_BackSpace},
                    NamedCase{"Escape", XKB_KEY_Escape}, NamedCase{"Pause", XKB_KEY_Pause},
                    NamedCase{"CapsLock", XKB_KEY_Caps_Lock},
                    NamedCase{"ScrollLock", XKB_KEY_Scroll_Lock},
                    NamedCase{"Shift", XKB_KEY_Shift_L}, NamedCase{"Control", XKB_KEY_Control_L},
                    NamedCase{"Alt", XKB_KEY_Alt_L}, NamedCase{"OS", XKB_KEY_Super_L},
                    NamedCase{"Meta", XKB_KEY_Super_L}, NamedCase{"Super", XKB_KEY_Super_L},
                    NamedCase{"ContextMenu", XKB_KEY_Menu}, NamedCase{"PageUp", XKB_KEY_Prior},
                    NamedCase{"PageDown", XKB_KEY_Next}, NamedCase{"End", XKB_KEY_End},
                    NamedCase{"Home", XKB_KEY_Home}, NamedCase{"ArrowLeft", XKB_KEY_Left},
                    NamedCase{"ArrowUp", XKB_KEY_Up}, NamedCase{"ArrowRight", XKB_KEY_Right},
                    NamedCase{"ArrowDown", XKB_KEY_Down}, NamedCase{"PrintScreen", XKB_KEY_Print},
                    NamedCase{"Insert", XKB_KEY_Insert}, NamedCase{"Delete", XKB_KEY_Delete},
                    NamedCase{"NumLock", XKB_KEY_Num_Lock},
                    // function keys: an unsigned 16-bit decimal from 1 to 24
                    NamedCase{"F1", XKB_KEY_F1}, NamedCase{"F5", XKB_KEY_F5},
                    NamedCase{"F05", XKB_KEY_F5}, NamedCase{"F+5", XKB_KEY_F5},
                    NamedCase{"F13", XKB_KEY_F13}, NamedCase{"F24", XKB_KEY_F24},
                    NamedCase{"F0", std::nullopt}, NamedCase{"F25", std::nullopt},
                    NamedCase{"F-1", std::nullopt}, NamedCase{"Fx", std::nullopt},
                    NamedCase{"F", std::nullopt}, NamedCase{"F 5", std::nullopt},
                    NamedCase{"F65541", std::nullopt}, NamedCase{"f5", std::nullopt},
                    // exact and case-sensitive
                    NamedCase{"enter", std::nullopt}, NamedCase{"Enter ", std::nullopt},
                    NamedCase{"Space", std::nullopt}, NamedCase{"a", std::nullopt}));

TEST(KeysCharacter, SingleScalarValue) {
  EXPECT_EQ(single_character("a"), U'a');
  EXPECT_EQ(single_character("ñ"), U'ñ');
  EXPECT_EQ(single_character("€"), U'€');
  EXPECT_EQ(single_character("😀"), U'😀');
  EXPECT_EQ(single_character(""), std::nullopt);
  EXPECT_EQ(single_character("ab"), std::nullopt);
  EXPECT_EQ(single_character("e\xCC\x81"), std::nullopt);  // e + combining accent: two
  EXPECT_EQ(single_character("\xC3"), std::nullopt);       // truncated
  EXPECT_EQ(single_character("\xC0\xAF"), std::nullopt);   // overlong
  EXPECT_EQ(single_character("\xED\xA0\x80"), std::nullopt);  // surrogate
}

struct ActionCase {
  const char* what;
  std::vector<std::uint32_t> held;
  std::optional<CharKey> place;
  CharAction expected;
};

void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.what; }

class KeysAction : public testing::TestWithParam<ActionCase> {};

TEST_P(KeysAction, Choice) {
  KeyState state;
  state.held_keys.insert(GetParam().held.begin(), GetParam().held.end());
  EXPECT_EQ(char_action(state, GetParam().place), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeysAction,
    testing::Values(
        ActionCase{"level 0", {}, CharKey{XKB_KEY_a, false}, {true, XKB_KEY_a, false}},
        ActionCase{"level 1 gets Shift", {}, CharKey{XKB_KEY_A, true}, {true, XKB_KEY_A, true}},
        ActionCase{"not on the layout", {}, std::nullopt, {}},
        ActionCase{"Shift held, needs Shift", {XKB_KEY_Shift_L}, CharKey{XKB_KEY_A, true},
                   {true, XKB_KEY_A, true}},
        ActionCase{"Shift held, needs none: typed", {XKB_KEY_Shift_L}, CharKey{XKB_KEY_a, false},
                   {}},
        ActionCase{"Ctrl held: the key with no Shift", {XKB_KEY_Control_L},
                   CharKey{XKB_KEY_c, false}, {true, XKB_KEY_c, false}},
        ActionCase{"Ctrl held, level 1: Shift as held (none)", {XKB_KEY_Control_L},
                   CharKey{XKB_KEY_A, true}, {true, XKB_KEY_A, false}},
        ActionCase{"Ctrl and Shift held", {XKB_KEY_Control_L, XKB_KEY_Shift_L},
                   CharKey{XKB_KEY_a, false}, {true, XKB_KEY_a, true}},
        ActionCase{"Alt held", {XKB_KEY_Alt_L}, CharKey{XKB_KEY_x, false},
                   {true, XKB_KEY_x, false}},
        ActionCase{"Super held", {XKB_KEY_Super_L}, CharKey{XKB_KEY_e, false},
                   {true, XKB_KEY_e, false}},
        ActionCase{"Ctrl held, not on the layout", {XKB_KEY_Control_L}, std::nullopt, {}},
        ActionCase{"other keys held count for nothing", {XKB_KEY_Return, XKB_KEY_F5},
                   CharKey{XKB_KEY_a, false}, {true, XKB_KEY_a, false}}));

class KeysInject : public testing::Test {
 protected:
  KeysInject() : fake_(std::make_shared<fakes::FakeInputState>()), backend_(fake_) {
    // Keys as on a US layout: the keycode is the same for both levels of a key.
    fake_->layout = {{U'a', {XKB_KEY_a, false, 38}},      {U'A', {XKB_KEY_A, true, 38}},
                     {U'c', {XKB_KEY_c, false, 54}},      {U'b', {XKB_KEY_b, false, 56}},
                     {U'h', {XKB_KEY_h, false, 43}},      {U'H', {XKB_KEY_H, true, 43}},
                     {U'1', {XKB_KEY_1, false, 10}},      {U'!', {XKB_KEY_exclam, true, 10}},
                     {U'é', {XKB_KEY_eacute, false, 47}}};
  }

  // Runs the steps ("+name" press, "-name" release) and returns the backend calls.
  Calls run(const std::vector<std::string>& steps) {
    for (const auto& s : steps) {
      auto status = send_named_key(state_, backend_, s.substr(1), s[0] == '+', debug_);
      EXPECT_TRUE(status.ok()) << s << ": " << status.error().text();
    }
    return std::exchange(fake_->calls, {});
  }

  std::shared_ptr<fakes::FakeInputState> fake_;
  fakes::FakeInputBackend backend_;
  KeyState state_;
  std::vector<std::string> debug_lines_;
  LineSink debug_ = [this](std::string_view l) { debug_lines_.emplace_back(l); };
};

struct SequenceCase {
  const char* what;
  std::vector<std::string> steps;
  Calls calls;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.what; }

class KeysSequence : public KeysInject, public testing::WithParamInterface<SequenceCase> {};

TEST_P(KeysSequence, Calls) {
  EXPECT_EQ(run(GetParam().steps), GetParam().calls) << GetParam().what;
  EXPECT_TRUE(state_.typed_keys.empty()) << GetParam().what;
  EXPECT_TRUE(state_.held_keys.empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeysSequence,
    testing::Values(
        SequenceCase{"Ctrl+c",
                     {"+Control", "+c", "-c", "-Control"},
                     {"key 0xFFE3 down", "key 0x0063 down", "key 0x0063 up", "key 0xFFE3 up"}},
        SequenceCase{"A wrapped in Shift, released alone",
                     {"+A", "-A"},
                     {"key 0xFFE1 down", "key 0x0041 down", "key 0xFFE1 up", "key 0x0041 up"}},
        SequenceCase{"A with Shift held: no wrapper",
                     {"+Shift", "+A", "-A", "-Shift"},
                     {"key 0xFFE1 down", "key 0x0041 down", "key 0x0041 up", "key 0xFFE1 up"}},
        SequenceCase{"a with Shift held is typed",
                     {"+Shift", "+a", "-a", "-Shift"},
                     {"key 0xFFE1 down", "type U+0061", "key 0xFFE1 up"}},
        SequenceCase{"characters off the layout are typed; release does nothing",
                     {"+ñ", "-ñ", "+€", "-€", "+😀", "-😀"},
                     {"type U+00F1", "type U+20AC", "type U+1F600"}},
        SequenceCase{"Meta pressed, OS released",
                     {"+Meta", "-OS"},
                     {"key 0xFFEB down", "key 0xFFEB up"}},
        SequenceCase{"Enter released without a press",
                     {"-Enter"},
                     {"key 0xFF0D up"}},
        SequenceCase{"release of a character never pressed", {"-b"}, {}},
        // A browser names a release by the Shift state at that moment.
        SequenceCase{"rolled capital: Shift, H, Shift up, then h up",
                     {"+Shift", "+H", "-Shift", "-h"},
                     {"key 0xFFE1 down", "key 0x0048 down", "key 0xFFE1 up", "key 0x0048 up"}},
        SequenceCase{"a pressed, Shift, released as A",
                     {"+a", "+Shift", "-A", "-Shift"},
                     {"key 0x0061 down", "key 0xFFE1 down", "key 0x0061 up", "key 0xFFE1 up"}},
        SequenceCase{"the other case of a letter off the first level: é pressed, É released",
                     {"+é", "-É"},
                     {"key 0x00E9 down", "key 0x00E9 up"}},
        SequenceCase{"1 pressed, released as ! on the same key",
                     {"+1", "+Shift", "-!", "-Shift"},
                     {"key 0x0031 down", "key 0xFFE1 down", "key 0x0031 up", "key 0xFFE1 up"}},
        SequenceCase{"two keys rolled: each release finds its own",
                     {"+h", "+a", "+Shift", "-H", "-A", "-Shift"},
                     {"key 0x0068 down", "key 0x0061 down", "key 0xFFE1 down", "key 0x0068 up",
                      "key 0x0061 up", "key 0xFFE1 up"}},
        SequenceCase{"space and function keys",
                     {"+ ", "- ", "+F24", "-F24", "+F13", "-F13"},
                     {"key 0x0020 down", "key 0x0020 up", "key 0xFFD5 down", "key 0xFFD5 up",
                      "key 0xFFCA down", "key 0xFFCA up"}}));

TEST_F(KeysInject, UnknownNamesAreRefused) {
  for (const char* name : {"F25", "Fx", "", "Foo", "ab"}) {
    auto s = send_named_key(state_, backend_, name, true, debug_);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().text(), std::string("tecla no soportada: «") + name + "»");
  }
  EXPECT_TRUE(fake_->calls.empty());
  EXPECT_TRUE(state_.held_keys.empty());
}

TEST_F(KeysInject, ReleaseHeldKeysReleasesEverythingOnce) {
  run({"+a", "+b", "+Shift"});
  EXPECT_EQ(state_.typed_keys.size(), 2u);
  release_held_keys(state_, backend_);
  EXPECT_EQ(std::exchange(fake_->calls, {}), (Calls{"key 0x0061 up", "key 0x0062 up", "key 0xFFE1 up"}));
  EXPECT_TRUE(state_.held_keys.empty());
  EXPECT_TRUE(state_.typed_keys.empty());
  // The later release of a forgotten character sends nothing.
  EXPECT_EQ(run({"-a"}), Calls{});
}

TEST_F(KeysInject, RefusedNamedKeyStillCounts) {
  fake_->fail["key 0xFFE3 down"] = "BadValue";
  auto s = send_named_key(state_, backend_, "Control", true, debug_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "BadValue");
  EXPECT_TRUE(state_.held_keys.contains(XKB_KEY_Control_L));
}

TEST_F(KeysInject, RefusedCharacterIsNotRemembered) {
  fake_->fail["key 0x0041 down"] = "BadValue";
  auto s = send_named_key(state_, backend_, "A", true, debug_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(fake_->calls, (Calls{"key 0xFFE1 down", "key 0x0041 down", "key 0xFFE1 up"}));
  EXPECT_TRUE(state_.held_keys.empty());
  EXPECT_TRUE(state_.typed_keys.empty());
}

TEST_F(KeysInject, DebugLinesForTheFirstCharacterPresses) {
  run({"+c", "-c", "+Enter", "-Enter", "+ñ"});
  EXPECT_EQ(debug_lines_,
            (std::vector<std::string>{
                "[teclado] «c» keysym=0x0063 nivel=0 -> Tecla { keysym: 0x0063, shift: false }",
                "[teclado] «ñ» fuera de la distribución -> Unicode"}));
  for (int i = 0; i < 50; ++i) run({"+a", "-a"});
  EXPECT_EQ(debug_lines_.size(), max_key_debug_lines);
  EXPECT_EQ(state_.debug_lines, max_key_debug_lines);

  KeyState quiet;
  EXPECT_TRUE(send_named_key(quiet, backend_, "a", true, {}).ok());
  EXPECT_EQ(quiet.debug_lines, 0u);
}

}  // namespace
}  // namespace tervol::remote
