// The X11 input backend against a real X server (Xvfb) and a window that records what it
// receives (tests/programs/x11_input_probe.cpp).

#include "platform/x11/x11_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "remote/input/control.hpp"
#include "support/child_process.hpp"
#include "support/xvfb.hpp"

// Last, and without the macros that clash with GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef None
#undef Status

namespace tervol {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using Lines = std::vector<std::string>;

std::filesystem::path build_tests_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// Two 1920×1080 monitors side by side, the right one primary: the primary is not at the origin.
class X11InputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new tervol::test::XvfbServer(
        "3840x1080", {{"LEFT", "1920/508x1080/286+0+0", "screen"}, {"*RIGHT", "1920/508x1080/286+1920+0", "none"}});
    if (xvfb_->display().empty()) return;
    probe_ = new ChildProcess({(build_tests_dir() / "x11_input_probe").string()},
                              {"DISPLAY=" + xvfb_->display()});
    if (probe_->read_line(15s) != "ready") return;
    checker_ = XOpenDisplay(xvfb_->display().c_str());
  }

  static void TearDownTestSuite() {
    if (checker_) XCloseDisplay(checker_);
    delete probe_;
    delete xvfb_;
    checker_ = nullptr;
    probe_ = nullptr;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!xvfb_ || xvfb_->display().empty()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_NE(checker_, nullptr) << "the probe window or the monitors could not be set up";
    sync_probe();  // whatever an earlier test left behind
    auto backend = platform::x11::open_x11_input(xvfb_->display().c_str());
    ASSERT_TRUE(backend.ok()) << backend.error().text();
    create_injector(
        slot_, [&]() -> core::Result<std::unique_ptr<remote::InputBackend>> {
          return std::move(backend).value();
        },
        {}, log_);
    ASSERT_NE(slot_.injector, nullptr);
  }

  void TearDown() override { remote::release_injector(slot_); }

  // Every event the probe received up to now.
  static Lines sync_probe() {
    probe_->write_line("sync");
    Lines lines;
    for (int i = 0; i < 10000; ++i) {
      auto line = probe_->read_line(10s);
      if (!line || *line == "synced") return lines;
      lines.push_back(*line);
    }
    return lines;
  }

  void send(const std::string& json, const std::optional<remote::ScreenRect>& rect = std::nullopt) {
    remote::handle_input_message(slot_, json, allowed_, [&] { return rect; }, log_);
  }

  // Only the lines that start with `prefix`.
  static Lines only(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  static std::pair<int, int> pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(checker_, DefaultRootWindow(checker_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  static bool nothing_held() {
    char keys[32];
    XQueryKeymap(checker_, keys);
    for (char k : keys) {
      if (k != 0) return false;
    }
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(checker_, DefaultRootWindow(checker_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
  }

  static tervol::test::XvfbServer* xvfb_;
  static ChildProcess* probe_;
  static Display* checker_;

  remote::InjectorSlot slot_;
  std::atomic<bool> allowed_{true};
  Lines log_lines_;
  remote::ControlLog log_{[this](std::string_view l) { log_lines_.emplace_back(l); }};
};

tervol::test::XvfbServer* X11InputTest::xvfb_ = nullptr;
ChildProcess* X11InputTest::probe_ = nullptr;
Display* X11InputTest::checker_ = nullptr;

TEST_F(X11InputTest, MovesLandOnTheMappedPixels) {
  struct Case {
    const char* what;
    const char* json;
    std::optional<remote::ScreenRect> rect;
    std::pair<int, int> pixel;
  };
  const std::vector<Case> cases = {
      {"chosen screen (the right one)", R"([{"t":"m","x":0.5,"y":0.5}])",
       remote::ScreenRect{1920, 0, 1920, 1080}, {2880, 540}},
      {"chosen screen, clamped", R"([{"t":"m","x":-0.5,"y":1.7}])",
       remote::ScreenRect{0, 0, 1920, 1080}, {0, 1079}},
      {"all screens", R"([{"t":"m","x":0.75,"y":0.25}])", remote::ScreenRect{0, 0, 3840, 1080},
       {2879, 270}},
      {"no rectangle: the primary monitor at 1920,0", R"([{"t":"m","x":0,"y":0}])", std::nullopt,
       {1920, 0}},
      {"no rectangle, bottom right", R"([{"t":"m","x":1,"y":1}])", std::nullopt, {3839, 1079}},
  };
  for (const auto& c : cases) {
    send(c.json, c.rect);
    EXPECT_EQ(pointer(), c.pixel) << c.what;
    const auto moves = only(sync_probe(), "motion");
    ASSERT_FALSE(moves.empty()) << c.what;
    EXPECT_EQ(moves.back(), "motion x=" + std::to_string(c.pixel.first) +
                                " y=" + std::to_string(c.pixel.second))
        << c.what;
  }
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(X11InputTest, ButtonsAndWheelArrive) {
  send(R"([{"t":"m","x":0.5,"y":0.5}])", remote::ScreenRect{0, 0, 1920, 1080});
  send(R"([{"t":"b","b":1,"d":true},{"t":"b","b":1,"d":false},)"
       R"({"t":"b","b":2,"d":true},{"t":"b","b":2,"d":false},)"
       R"({"t":"b","b":3,"d":true},{"t":"b","b":3,"d":false},)"
       R"({"t":"w","dy":100},{"t":"w","dy":-250},{"t":"w","dx":100},{"t":"w","dx":-100}])");
  Lines buttons;
  for (const auto& l : only(sync_probe(), "button ")) buttons.push_back(l.substr(0, l.find(" x=")));
  EXPECT_EQ(buttons, (Lines{"button 1", "button 2", "button 3", "button 5", "button 4", "button 4",
                            "button 4", "button 7", "button 6"}));
  EXPECT_TRUE(nothing_held());
  EXPECT_TRUE(only(log_lines_, "[control] no se pudo").empty());
}

struct KeyLine {
  unsigned keysym;
  unsigned state;
  std::string text;
};

std::vector<KeyLine> key_lines(const Lines& lines) {
  static const std::regex re(R"(key keycode=\d+ keysym=0x([0-9a-f]+) state=0x([0-9a-f]+) text=(\S+))");
  std::vector<KeyLine> out;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, re)) {
      out.push_back({static_cast<unsigned>(std::stoul(m[1], nullptr, 16)),
                     static_cast<unsigned>(std::stoul(m[2], nullptr, 16)), m[3]});
    }
  }
  return out;
}

std::string press_release(const std::string& name) {
  return R"({"t":"k","k":")" + name + R"(","d":true},{"t":"k","k":")" + name + R"(","d":false})";
}

TEST_F(X11InputTest, NamedKeysArriveAsTheirKeysyms) {
  send("[" + press_release("Enter") + "," + press_release("ArrowLeft") + "," +
       press_release("ArrowUp") + "," + press_release("ArrowRight") + "," +
       press_release("ArrowDown") + "," + press_release("F5") + "," + press_release("F13") + "]");
  const auto keys = key_lines(sync_probe());
  std::vector<unsigned> keysyms;
  for (const auto& k : keys) keysyms.push_back(k.keysym);
  EXPECT_EQ(keysyms, (std::vector<unsigned>{0xff0d, 0xff51, 0xff52, 0xff53, 0xff54, 0xffc2, 0xffca}));
  EXPECT_TRUE(nothing_held());
  EXPECT_TRUE(only(log_lines_, "[control] no se pudo").empty());
}

TEST_F(X11InputTest, ShortcutsAndShiftedCharacters) {
  send("[" + std::string(R"({"t":"k","k":"Control","d":true},)") + press_release("c") +
       R"(,{"t":"k","k":"Control","d":false},)" + press_release("A") + "," + press_release("a") + "]");
  const auto keys = key_lines(sync_probe());
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].keysym, 0xffe3u);  // Control_L
  EXPECT_EQ(keys[1].keysym, static_cast<unsigned>('c'));
  EXPECT_EQ(keys[1].state & ControlMask, static_cast<unsigned>(ControlMask));
  EXPECT_EQ(keys[2].keysym, 0xffe1u);  // Shift_L around the "A"
  EXPECT_EQ(keys[3].keysym, static_cast<unsigned>('A'));
  EXPECT_EQ(keys[3].state & ShiftMask, static_cast<unsigned>(ShiftMask));
  EXPECT_EQ(keys[3].text, "41");
  EXPECT_EQ(keys[4].text, "61");
  EXPECT_EQ(keys[4].state & ShiftMask, 0u);
  EXPECT_TRUE(nothing_held());
}

// A browser names a release by the Shift state at that moment: each release must still find the
// key its press went down on, or that key stays down and X repeats it.
TEST_F(X11InputTest, RolledCapitalsLeaveNothingHeld) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"Shift, H, Shift up, h up",
       R"([{"t":"k","k":"Shift","d":true},{"t":"k","k":"H","d":true},)"
       R"({"t":"k","k":"Shift","d":false},{"t":"k","k":"h","d":false}])",
       {"-", "48"}},
      {"a, Shift, A up, Shift up",
       R"([{"t":"k","k":"a","d":true},{"t":"k","k":"Shift","d":true},)"
       R"({"t":"k","k":"A","d":false},{"t":"k","k":"Shift","d":false}])",
       {"61", "-"}},
      {"1, Shift, ! up, Shift up",
       R"([{"t":"k","k":"1","d":true},{"t":"k","k":"Shift","d":true},)"
       R"({"t":"k","k":"!","d":false},{"t":"k","k":"Shift","d":false}])",
       {"31", "-"}},
  };
  for (const auto& c : cases) {
    send(c.json);
    EXPECT_TRUE(nothing_held()) << c.what;
    std::vector<std::string> texts;
    for (const auto& k : key_lines(sync_probe())) texts.push_back(k.text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  EXPECT_TRUE(only(log_lines_, "[control] no se pudo").empty());
}

// The main keyboard's keys, not the keypad's: applications treat KP_Multiply and friends as
// keypad keys, not as the characters typed.
TEST_F(X11InputTest, SymbolsComeFromTheMainKeyboard) {
  send("[" + press_release("*") + "," + press_release("+") + "," + press_release("/") + "," +
       press_release("-") + "," + press_release("7") + "]");
  const auto keys = key_lines(sync_probe());
  std::vector<unsigned> keysyms;
  std::vector<std::string> texts;
  for (const auto& k : keys) {
    if (k.keysym == 0xffe1) continue;  // the Shift around "*" and "+"
    keysyms.push_back(k.keysym);
    texts.push_back(k.text);
  }
  EXPECT_EQ(keysyms, (std::vector<unsigned>{'*', '+', '/', '-', '7'}));
  EXPECT_EQ(texts, (std::vector<std::string>{"2a", "2b", "2f", "2d", "37"}));
  EXPECT_TRUE(nothing_held());
}

// Caps Lock on the host: the characters that arrive are the ones typed, with or without the
// controller's Shift.
TEST_F(X11InputTest, CapsLockOnTheHostKeepsTheCase) {
  struct CapsLock {
    explicit CapsLock(Display* d) : display(d) { set(true); }
    ~CapsLock() { set(false); }
    void set(bool on) const {
      XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
      XSync(display, False);
    }
    Display* display;
  } caps(checker_);
  send(R"([{"t":"k","k":"Shift","d":true},{"t":"k","k":"H","d":true},{"t":"k","k":"H","d":false},)"
       R"({"t":"k","k":"Shift","d":false},)" + press_release("H") + "," + press_release("o") + "," +
       press_release("l") + "," + press_release("a") + "," + press_release("A") + "," +
       press_release("1") + "," + press_release("!") + "," + press_release("ñ") + "]");
  std::vector<std::string> texts;
  for (const auto& k : key_lines(sync_probe())) {
    if (k.text != "-") texts.push_back(k.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"48", "48", "6f", "6c", "61", "41", "31", "21", "c3b1"}));
  EXPECT_TRUE(nothing_held());
  EXPECT_TRUE(only(log_lines_, "[control] no se pudo").empty());
}

TEST_F(X11InputTest, CharactersOffTheLayoutArriveEvenWhenReadLate) {
  probe_->write_line("pause");
  send("[" + press_release("ñ") + "," + press_release("€") + "," + press_release("😀") + "," +
       press_release("ñ") + "]");
  probe_->write_line("resume");
  Lines texts;
  for (const auto& k : key_lines(sync_probe())) texts.push_back(k.text);
  EXPECT_EQ(texts, (Lines{"c3b1", "e282ac", "f09f9880", "c3b1"}));
  EXPECT_TRUE(nothing_held());
  EXPECT_TRUE(only(log_lines_, "[control] no se pudo").empty());
}

TEST_F(X11InputTest, UnknownNamedKeyIsReportedOnce) {
  send("[" + press_release("Foo") + "]");
  send("[" + press_release("Foo") + "]");
  EXPECT_EQ(only(log_lines_, "[control] no se pudo"),
            Lines{"[control] no se pudo inyectar la tecla «Foo»: tecla no soportada: «Foo»"});
  EXPECT_TRUE(key_lines(sync_probe()).empty());
}

struct ReleaseCase {
  const char* what;
  void (*act)(remote::InjectorSlot&, std::atomic<bool>&, remote::ControlLog&);
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.what; }

class X11InputRelease : public X11InputTest, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(X11InputRelease, NothingStaysHeld) {
  send(R"([{"t":"m","x":0.5,"y":0.5},{"t":"k","k":"Control","d":true},{"t":"k","k":"Shift","d":true},)"
       R"({"t":"k","k":"A","d":true},{"t":"k","k":"F13","d":true},{"t":"k","k":"Alt","d":true},)"
       R"({"t":"b","b":1,"d":true},{"t":"b","b":3,"d":true}])",
       remote::ScreenRect{0, 0, 1920, 1080});
  ASSERT_FALSE(nothing_held());
  GetParam().act(slot_, allowed_, log_);
  EXPECT_TRUE(nothing_held()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, X11InputRelease,
    testing::Values(
        ReleaseCase{"channel closed / session ended",
                    [](remote::InjectorSlot& slot, std::atomic<bool>&, remote::ControlLog&) {
                      remote::release_injector(slot);
                    }},
        ReleaseCase{"control switched off",
                    [](remote::InjectorSlot& slot, std::atomic<bool>& allowed,
                       remote::ControlLog& log) {
                      allowed = false;
                      remote::handle_input_message(
                          slot, R"([{"t":"b","b":2,"d":true}])", allowed,
                          [] { return std::optional<remote::ScreenRect>{}; }, log);
                    }}));

TEST_F(X11InputTest, SpareKeycodesAreClearedOnClose) {
  send("[" + press_release("ñ") + "]");
  XSync(checker_, False);
  auto mapped = [] {
    int min, max, per;
    XDisplayKeycodes(checker_, &min, &max);
    KeySym* syms = XGetKeyboardMapping(checker_, min, max - min + 1, &per);
    bool found = false;
    for (int i = 0; i < (max - min + 1) * per; ++i) found = found || syms[i] == 0xf1;
    XFree(syms);
    return found;
  };
  EXPECT_TRUE(mapped());
  remote::release_injector(slot_);
  EXPECT_FALSE(mapped());
}

TEST_F(X11InputTest, XErrorsBecomeFailureTextsAtTheEndOfTheBatch) {
  auto backend = platform::x11::open_x11_input(xvfb_->display().c_str());
  ASSERT_TRUE(backend.ok()) << backend.error().text();
  auto& input = **backend;
  // The server has no button 250: queued, refused when the batch ends, and told apart from the
  // calls around it, a key press with its own round trip included.
  EXPECT_TRUE(input.move_pointer(1, 1).ok());
  EXPECT_TRUE(input.button(250, true).ok());
  EXPECT_TRUE(input.key(0xffe1, true).ok());  // Shift_L
  EXPECT_TRUE(input.key(0xffe1, false).ok());
  EXPECT_TRUE(input.move_pointer(2, 2).ok());
  auto refused = input.end_batch();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->request, remote::QueuedRequest::button);
  EXPECT_EQ(refused->error.text().rfind("BadValue", 0), 0u) << refused->error.text();
  // The error belongs to that batch only.
  EXPECT_TRUE(input.move_pointer(1, 1).ok());
  EXPECT_FALSE(input.end_batch().has_value());
  EXPECT_FALSE(input.end_batch().has_value());  // nothing queued
}

TEST(X11InputOpen, NoServer) {
  auto backend = platform::x11::open_x11_input(":4095");
  ASSERT_FALSE(backend.ok());
  EXPECT_EQ(backend.error().text(), "no se pudo abrir la pantalla X «:4095»");
}

}  // namespace
}  // namespace tervol
