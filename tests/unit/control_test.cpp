#include "remote/input/control.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_input_backend.hpp"

namespace tervol::remote {
namespace {

using Lines = std::vector<std::string>;

struct NotchCase {
  double delta;
  std::uint32_t notches;
};

void PrintTo(const NotchCase& c, std::ostream* os) { *os << c.delta; }

class ControlWheel : public testing::TestWithParam<NotchCase> {};

TEST_P(ControlWheel, Notches) { EXPECT_EQ(wheel_notches(GetParam().delta), GetParam().notches); }

INSTANTIATE_TEST_SUITE_P(Table, ControlWheel,
                         testing::Values(NotchCase{0, 0}, NotchCase{1, 1}, NotchCase{-1, 1},
                                         NotchCase{49, 1}, NotchCase{50, 1}, NotchCase{149, 1},
                                         NotchCase{150, 2}, NotchCase{-250, 3}, NotchCase{349, 3},
                                         NotchCase{1000, 10}, NotchCase{2000, 10},
                                         NotchCase{-1e300, 10},
                                         NotchCase{std::numeric_limits<double>::infinity(), 10}));

// An injector over a recording backend, and a log that keeps its lines.
class ControlTest : public testing::Test {
 protected:
  ControlTest() : fake_(std::make_shared<fakes::FakeInputState>()) {
    fake_->layout = {{U'c', {XKB_KEY_c, false}}};
  }

  std::unique_ptr<Injector> make_injector(bool debug = false) {
    LineSink sink;
    if (debug) sink = [this](std::string_view l) { debug_lines_.emplace_back(l); };
    return std::make_unique<Injector>(std::make_unique<fakes::FakeInputBackend>(fake_), sink);
  }

  Lines take_calls() { return std::exchange(fake_->calls, {}); }

  std::shared_ptr<fakes::FakeInputState> fake_;
  Lines log_lines_;
  Lines debug_lines_;
  ControlLog log_{[this](std::string_view l) { log_lines_.emplace_back(l); }};
};

struct ScrollCase {
  const char* what;
  std::vector<std::pair<double, double>> deltas;  // dx, dy of each event, in order
  Lines calls;
};

// `n` copies of one event.
std::vector<std::pair<double, double>> times(int n, double dx, double dy) {
  return std::vector<std::pair<double, double>>(static_cast<std::size_t>(n), {dx, dy});
}

std::vector<std::pair<double, double>> operator+(std::vector<std::pair<double, double>> a,
                                                 const std::vector<std::pair<double, double>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ControlTest, ScrollVerticalThenHorizontal) {
  const std::vector<ScrollCase> cases = {
      {"a notch down", {{0, 100}}, {"wheel v 1"}},
      {"2.5 notches up round to 3", {{0, -250}}, {"wheel v -3"}},
      {"at most 10", {{2000, 0}}, {"wheel h 10"}},
      {"vertical first", {{-100, 100}}, {"wheel v 1", "wheel h -1"}},
      {"a mouse wheel's 120", times(3, 0, 120), {"wheel v 1", "wheel v 1", "wheel v 1"}},
      {"no deltas", {{0, 0}}, {}},
      {"one small delta", {{0, 1}}, {}},
      {"30 touchpad events of 3 units", times(30, 0, 3), {}},
      {"34 of them make a notch", times(34, 0, 3), {"wheel v 1"}},
      {"100 of them make 3", times(100, 0, -3), {"wheel v -1", "wheel v -1", "wheel v -1"}},
      {"each direction on its own", times(20, 0, 3) + times(20, 0, -3) + times(20, 0, 3), {}},
      {"each axis on its own", times(50, 2, 2), {"wheel v 1", "wheel h 1"}},
      {"small deltas after a whole notch", {{0, 60}, {0, 100}, {0, 40}}, {"wheel v 1", "wheel v 1"}},
      {"NaN", {{std::nan(""), std::nan("")}}, {}},
  };
  for (const auto& c : cases) {
    auto inj = make_injector();
    for (const auto& [dx, dy] : c.deltas) EXPECT_TRUE(inj->scroll_wheel(dx, dy).ok()) << c.what;
    EXPECT_EQ(take_calls(), c.calls) << c.what;
  }
  auto inj = make_injector();
  fake_->fail["wheel v 1"] = "vertical refused";
  auto s = inj->scroll_wheel(100, 100);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "vertical refused");
  EXPECT_EQ(take_calls(), Lines{"wheel v 1"});
}

TEST_F(ControlTest, ButtonsAreRememberedOnlyWhenAccepted) {
  auto inj = make_injector();
  EXPECT_TRUE(inj->press_button(1, true).ok());
  EXPECT_TRUE(inj->press_button(3, true).ok());
  EXPECT_TRUE(inj->press_button(1, true).ok());  // pressed again: listed once, last
  EXPECT_EQ(inj->held_buttons(), (std::vector<std::uint32_t>{3, 1}));
  EXPECT_TRUE(inj->press_button(3, false).ok());
  fake_->fail["button 2 down"] = "refused";
  EXPECT_FALSE(inj->press_button(2, true).ok());
  EXPECT_EQ(inj->held_buttons(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(take_calls(), (Lines{"button 1 down", "button 3 down", "button 1 down", "button 3 up",
                                 "button 2 down"}));
}

TEST_F(ControlTest, NormalizedMovesAreRelativeToThePrimaryMonitor) {
  auto inj = make_injector();
  fake_->primary = ScreenRect{1920, 0, 1280, 1024};
  EXPECT_TRUE(inj->move_normalized(0.5, 0.5).ok());
  EXPECT_TRUE(inj->move_normalized(1, 0).ok());
  EXPECT_EQ(take_calls(), (Lines{"move 2560 512", "move 3199 0"}));

  fake_->primary = ScreenRect{0, 0, 0, 1024};
  auto s = inj->move_normalized(0.5, 0.5);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no se pudo leer el tamaño de la pantalla principal");
  fake_->primary.reset();
  EXPECT_FALSE(inj->move_normalized(0.5, 0.5).ok());
  EXPECT_TRUE(take_calls().empty());
}

struct MessageCase {
  const char* what;
  std::string text;
  std::optional<ScreenRect> rect;
  Lines calls;
  Lines log;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

class ControlMessage : public ControlTest, public testing::WithParamInterface<MessageCase> {};

TEST_P(ControlMessage, Injects) {
  fake_->primary = ScreenRect{1920, 0, 1280, 1024};
  fake_->fail["key 0xFFC2 down"] = "BadValue";
  auto inj = make_injector();
  apply_input_message(*inj, GetParam().text, GetParam().rect, log_);
  EXPECT_EQ(take_calls(), GetParam().calls) << GetParam().what;
  EXPECT_EQ(log_lines_, GetParam().log) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlMessage,
    testing::Values(
        MessageCase{"chosen screen: clamped onto its pixels",
                    R"([{"t":"m","x":-0.5,"y":1.7},{"t":"m","x":0.5,"y":0.5}])",
                    ScreenRect{1920, 0, 1280, 1024},
                    {"move 1920 1023", "move 2560 512", "end"},
                    {}},
        MessageCase{"all screens: the union rectangle",
                    R"([{"t":"m","x":0.25,"y":1}])",
                    ScreenRect{0, 0, 3200, 1080},
                    {"move 800 1079", "end"},
                    {}},
        MessageCase{"no rectangle: the primary monitor, which is not at the origin",
                    R"([{"t":"m","x":2,"y":-1}])",
                    std::nullopt,
                    {"move 3199 0", "end"},
                    {}},
        MessageCase{"buttons and wheel",
                    R"([{"t":"b","b":2,"d":true},{"t":"b","b":2,"d":false},{"t":"w","dy":-120,"dx":300}])",
                    std::nullopt,
                    {"button 2 down", "button 2 up", "wheel v -1", "wheel h 3", "end"},
                    {}},
        MessageCase{"invalid elements are skipped silently",
                    R"([1,{"t":"b","b":4,"d":true},{"t":"b","b":2},{"t":"w"},"x",{"t":"k","k":"Enter","d":true}])",
                    std::nullopt,
                    {"key 0xFF0D down", "end"},
                    {"[control] llegan pulsaciones de teclado del cliente (primera: «Enter»)"}},
        MessageCase{"empty array", "[]", std::nullopt, {"end"}, {}},
        MessageCase{"not JSON",
                    "hola",
                    std::nullopt,
                    {},
                    {"[control] mensaje de control no válido: hola"}},
        MessageCase{"an object instead of an array",
                    R"({"t":"m","x":0,"y":0})",
                    std::nullopt,
                    {},
                    {R"([control] mensaje de control no válido: {"t":"m","x":0,"y":0})"}},
        MessageCase{"the preview is the first 80 characters",
                    std::string(70, 'x') + "ñññññññññññññññ",
                    std::nullopt,
                    {},
                    {"[control] mensaje de control no válido: " + std::string(70, 'x') +
                     "ññññññññññ"}},
        MessageCase{"a refused key is reported once, the next events still run",
                    R"([{"t":"k","k":"F5","d":true},{"t":"k","k":"F5","d":true},{"t":"m","x":0,"y":0}])",
                    ScreenRect{0, 0, 10, 10},
                    {"key 0xFFC2 down", "key 0xFFC2 down", "move 0 0", "end"},
                    {"[control] llegan pulsaciones de teclado del cliente (primera: «F5»)",
                     "[control] no se pudo inyectar la tecla «F5»: BadValue"}},
        MessageCase{"an unknown named key",
                    R"([{"t":"k","k":"Foo","d":true},{"t":"k","k":"Foo","d":false},{"t":"k","k":"","d":true}])",
                    std::nullopt,
                    {"end"},
                    {"[control] llegan pulsaciones de teclado del cliente (primera: «Foo»)",
                     "[control] no se pudo inyectar la tecla «Foo»: tecla no soportada: «Foo»",
                     "[control] no se pudo inyectar la tecla «»: tecla no soportada: «»"}},
        MessageCase{"control characters from the peer are escaped",
                    "[{\"t\":\"k\",\"k\":\"X\\n[control] Y\",\"d\":true}]",
                    std::nullopt,
                    {"end"},
                    {"[control] llegan pulsaciones de teclado del cliente (primera: «X\\n[control] Y»)",
                     "[control] no se pudo inyectar la tecla «X\\n[control] Y»: tecla no soportada: "
                     "«X\\n[control] Y»"}},
        MessageCase{"not JSON, with a line break",
                    "a\nb",
                    std::nullopt,
                    {},
                    {"[control] mensaje de control no válido: a\\nb"}}));

TEST_F(ControlTest, RefusalsAtTheEndOfTheBatchNameTheirRequest) {
  struct Case {
    QueuedRequest request;
    const char* line;
  };
  const std::vector<Case> cases = {
      {QueuedRequest::pointer_move, "[control] no se pudo inyectar el movimiento del ratón: BadValue"},
      {QueuedRequest::button, "[control] no se pudo inyectar un botón del ratón: BadValue"},
      {QueuedRequest::wheel, "[control] no se pudo inyectar la rueda: BadValue"},
  };
  auto inj = make_injector();
  for (const auto& c : cases) {
    ControlLog log([this](std::string_view l) { log_lines_.emplace_back(l); });
    log_lines_.clear();
    fake_->late = LateRefusal{c.request, core::Error("BadValue")};
    apply_input_message(*inj, R"([{"t":"m","x":0,"y":0}])", std::nullopt, log);
    EXPECT_EQ(log_lines_, Lines{c.line});
    EXPECT_EQ(take_calls().back(), "end");
  }
}

TEST_F(ControlTest, AtMost500EventsPerMessage) {
  std::string text = "[";
  for (int i = 0; i < 600; ++i) text += std::string(i ? "," : "") + R"({"t":"m","x":0,"y":0})";
  text += "]";
  auto inj = make_injector();
  apply_input_message(*inj, text, ScreenRect{5, 6, 100, 100}, log_);
  auto calls = take_calls();
  ASSERT_EQ(calls.size(), 501u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "move 5 6"), 500);
  EXPECT_EQ(calls.back(), "end");
}

TEST_F(ControlTest, FirstKeyIsAnnouncedOnce) {
  auto inj = make_injector();
  apply_input_message(*inj, R"([{"t":"k","k":"Enter","d":true},{"t":"k","k":"Tab","d":true}])",
                      std::nullopt, log_);
  apply_input_message(*inj, R"([{"t":"k","k":"Enter","d":false}])", std::nullopt, log_);
  EXPECT_EQ(log_lines_,
            Lines{"[control] llegan pulsaciones de teclado del cliente (primera: «Enter»)"});
}

TEST_F(ControlTest, TypedCharactersStayOffTheConsoleWithoutDebug) {
  fake_->fail["type U+00F1"] = "BadAlloc";
  auto inj = make_injector();
  apply_input_message(*inj, R"([{"t":"k","k":"ñ","d":true}])", std::nullopt, log_);
  EXPECT_EQ(log_lines_, (Lines{"[control] llegan pulsaciones de teclado del cliente",
                               "[control] no se pudo inyectar una tecla: BadAlloc"}));
  EXPECT_TRUE(debug_lines_.empty());

  ControlLog debug_log([this](std::string_view l) { log_lines_.emplace_back(l); });
  log_lines_.clear();
  auto debug_inj = make_injector(true);
  apply_input_message(*debug_inj, R"([{"t":"k","k":"ñ","d":true}])", std::nullopt, debug_log);
  EXPECT_EQ(log_lines_,
            (Lines{"[control] llegan pulsaciones de teclado del cliente (primera: «ñ»)",
                   "[control] no se pudo inyectar la tecla «ñ»: BadAlloc"}));
  EXPECT_EQ(debug_lines_, Lines{"[teclado] «ñ» fuera de la distribución -> Unicode"});
}

TEST_F(ControlTest, FailuresArePrintedOncePerTextUpTo200) {
  for (int i = 0; i < 1000; ++i) log_.failure_once("[control] same");
  EXPECT_EQ(log_lines_, Lines{"[control] same"});
  for (int i = 0; i < 300; ++i) log_.failure_once("[control] text " + std::to_string(i));
  ASSERT_EQ(log_lines_.size(), max_reported_failures);
  EXPECT_EQ(log_lines_.back(), "[control] text 198");
  log_.failure_once("[control] same");
  EXPECT_EQ(log_lines_.size(), max_reported_failures);
}

class ControlSlot : public ControlTest {
 public:
  void fill() {
    create_injector(
        slot_, [this]() -> core::Result<std::unique_ptr<InputBackend>> {
          return std::unique_ptr<InputBackend>(std::make_unique<fakes::FakeInputBackend>(fake_));
        },
        {}, log_);
  }
  void message(std::string_view text, const std::optional<ScreenRect>& rect = std::nullopt) {
    handle_input_message(slot_, text, allowed_, [&] { return rect; }, log_);
  }

  InjectorSlot slot_;
  std::atomic<bool> allowed_{true};
};

TEST_F(ControlSlot, MessagesBeforeTheInjectorAreDropped) {
  message(R"([{"t":"b","b":1,"d":true}])");
  EXPECT_TRUE(take_calls().empty());
  fill();
  message(R"([{"t":"b","b":1,"d":true}])");
  EXPECT_EQ(take_calls(), (Lines{"button 1 down", "end"}));
}

TEST_F(ControlSlot, NonUtf8IsDropped) {
  fill();
  message("[{\"t\":\"k\",\"k\":\"\xff\",\"d\":true}]");
  EXPECT_TRUE(take_calls().empty());
  EXPECT_TRUE(log_lines_.empty());
}

TEST_F(ControlSlot, FactoryFailureLeavesTheSlotEmpty) {
  create_injector(
      slot_, []() -> core::Result<std::unique_ptr<InputBackend>> {
        return core::Error("no se pudo abrir la pantalla X «:99»");
      },
      {}, log_);
  EXPECT_EQ(log_lines_,
            Lines{"[!] control remoto no disponible: no se pudo abrir la pantalla X «:99»"});
  EXPECT_EQ(slot_.injector, nullptr);
}

struct ReleaseCase {
  const char* what;
  std::function<void(ControlSlot&)> act;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.what; }

class ControlRelease : public ControlSlot, public testing::WithParamInterface<ReleaseCase> {};

TEST_P(ControlRelease, LeavesNothingHeld) {
  fill();
  message(R"([{"t":"k","k":"Control","d":true},{"t":"k","k":"c","d":true},)"
          R"({"t":"b","b":1,"d":true},{"t":"b","b":3,"d":true}])");
  take_calls();
  GetParam().act(*this);
  EXPECT_EQ(take_calls(),
            (Lines{"key 0x0063 up", "key 0xFFE3 up", "button 1 up", "button 3 up", "end"}))
      << GetParam().what;
  // Whatever comes next holds nothing more to release.
  GetParam().act(*this);
  EXPECT_TRUE(take_calls().empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlRelease,
    testing::Values(
        ReleaseCase{"channel closed or session ended", [](ControlSlot& t) { release_injector(t.slot_); }},
        ReleaseCase{"control switched off",
                    [](ControlSlot& t) {
                      t.allowed_ = false;
                      t.message(R"([{"t":"b","b":2,"d":true}])");
                    }},
        ReleaseCase{"injector replaced (channel opened again)", [](ControlSlot& t) { t.fill(); }}));

}  // namespace
}  // namespace tervol::remote
