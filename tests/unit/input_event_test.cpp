#include "remote/input/input_event.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tervol::remote {
namespace {

struct ParseCase {
  const char* json;
  std::optional<InputEvent> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.json; }

class InputEventParse : public testing::TestWithParam<ParseCase> {};

TEST_P(InputEventParse, Element) {
  const auto& c = GetParam();
  auto parsed = parse_input_event(core::Json::parse(c.json));
  EXPECT_EQ(parsed, c.expected) << c.json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputEventParse,
    testing::Values(
        // moves: integers and fractions are numbers; out-of-range values are kept for mapping
        ParseCase{R"({"t":"m","x":0.25,"y":1})", PointerMove{0.25, 1}},
        ParseCase{R"({"t":"m","x":-0.5,"y":1.7})", PointerMove{-0.5, 1.7}},
        ParseCase{R"({"y":0.5,"x":0.5,"t":"m","extra":[1]})", PointerMove{0.5, 0.5}},
        ParseCase{R"({"t":"m","x":0.5})", std::nullopt},
        ParseCase{R"({"t":"m","x":"0.5","y":0.5})", std::nullopt},
        ParseCase{R"({"t":"m","x":null,"y":0.5})", std::nullopt},
        // buttons: integer 1..3 and a boolean "d"
        ParseCase{R"({"t":"b","b":1,"d":true})", ButtonEvent{1, true}},
        ParseCase{R"({"t":"b","b":3,"d":false})", ButtonEvent{3, false}},
        ParseCase{R"({"t":"b","b":4,"d":true})", std::nullopt},
        ParseCase{R"({"t":"b","b":0,"d":true})", std::nullopt},
        ParseCase{R"({"t":"b","b":-1,"d":true})", std::nullopt},
        ParseCase{R"({"t":"b","b":1.0,"d":true})", std::nullopt},
        ParseCase{R"({"t":"b","b":2})", std::nullopt},
        ParseCase{R"({"t":"b","b":2,"d":1})", std::nullopt},
        // wheel: both deltas optional, non-numbers count as 0
        ParseCase{R"({"t":"w","dx":-120,"dy":250.5})", WheelEvent{-120, 250.5}},
        ParseCase{R"({"t":"w"})", WheelEvent{0, 0}},
        ParseCase{R"({"t":"w","dy":"5","dx":true})", WheelEvent{0, 0}},
        // keys: a string of at most 32 bytes and a boolean
        ParseCase{R"({"t":"k","k":"Enter","d":true})", KeyEvent{"Enter", true}},
        ParseCase{R"({"t":"k","k":"","d":false})", KeyEvent{"", false}},
        ParseCase{R"({"t":"k","k":"ññññññññññññññññ","d":true})",  // 32 bytes
                  KeyEvent{"ññññññññññññññññ", true}},
        ParseCase{R"({"t":"k","k":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","d":true})",  // 33 bytes
                  std::nullopt},
        ParseCase{R"({"t":"k","k":5,"d":true})", std::nullopt},
        ParseCase{R"({"t":"k","k":"a"})", std::nullopt},
        // kind: a one-byte string among the four
        ParseCase{R"({"t":"x","x":0,"y":0})", std::nullopt},
        ParseCase{R"({"t":"mm","x":0,"y":0})", std::nullopt},
        ParseCase{R"({"t":"","x":0,"y":0})", std::nullopt},
        ParseCase{R"({"t":"M","x":0,"y":0})", std::nullopt},
        ParseCase{R"({"x":0,"y":0})", std::nullopt},
        ParseCase{R"({"t":109,"x":0,"y":0})", std::nullopt},
        ParseCase{R"(["m",0,0])", std::nullopt},
        ParseCase{R"("m")", std::nullopt}));

struct MapCase {
  double x, y;
  ScreenRect rect;
  std::int32_t px, py;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.x << "," << c.y << " on " << c.rect.x << "," << c.rect.y << " " << c.rect.w << "x" << c.rect.h; }

class InputEventMap : public testing::TestWithParam<MapCase> {};

TEST_P(InputEventMap, OntoRectangle) {
  const auto& c = GetParam();
  auto [px, py] = map_to_rect(c.x, c.y, c.rect);
  EXPECT_EQ(px, c.px);
  EXPECT_EQ(py, c.py);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputEventMap,
    testing::Values(
        // a chosen screen right of the first one: clamped to its last pixel
        MapCase{-0.5, 1.7, {1920, 0, 1280, 1024}, 1920, 1023},
        // halves round away from zero: 0.5 × 1919 = 959.5
        MapCase{0.5, 0.5, {0, 0, 1920, 1080}, 960, 540},
        MapCase{1, 1, {0, 0, 1920, 1080}, 1919, 1079},
        // all screens: the union of a 1920×1080 and a 1280×1024 monitor side by side
        MapCase{0, 0, {0, 0, 3200, 1080}, 0, 0},
        MapCase{0.75, 0.5, {0, 0, 3200, 1080}, 2399, 540},
        // a screen above the origin (negative top) and an empty rectangle
        MapCase{0.5, 0, {0, -1080, 1920, 1080}, 960, -1080},
        MapCase{0.3, 0.6, {100, 200, 0, 0}, 100, 200}));

TEST(InputEventMap, SaturatesTo32Bits) {
  EXPECT_EQ(round_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_to_i32(-2.5), -3);
  auto [px, py] = map_to_rect(1, 1, {std::numeric_limits<std::int32_t>::max(), 0, 4000000000u, 2});
  EXPECT_EQ(px, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(py, 1);
}

}  // namespace
}  // namespace tervol::remote
