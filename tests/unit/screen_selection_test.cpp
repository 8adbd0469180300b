#include "remote/screens/screen_selection.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_screen_source.hpp"
#include "remote/screens/screen_choice.hpp"

namespace tervol::remote {
namespace {

using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

ScreenInfo screen(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                  bool primary = false) {
  return {std::move(name), x, y, w, h, primary};
}

const std::vector<ScreenInfo> two = {screen("L", 0, 0, 1920, 1080), screen("R", 1920, 0, 1280, 1024, true)};

TEST(UnionRect, BoundingBoxIn64Bits) {
  EXPECT_EQ(union_rect({}), std::nullopt);
  EXPECT_EQ(union_rect(two), (ScreenRect{0, 0, 3200, 1080}));
  const std::vector<ScreenInfo> spread = {screen("a", -1920, 200, 1920, 1080), screen("b", 0, -100, 800, 600)};
  EXPECT_EQ(union_rect(spread), (ScreenRect{-1920, -100, 2720, 1380}));
}

TEST(EffectiveRect, FollowsChoice) {
  SelectionState state = initial_selection(two);
  EXPECT_EQ(state.selected, 1);  // the primary
  EXPECT_EQ(state.change_counter, 1u);
  EXPECT_EQ(effective_rect(state), (ScreenRect{1920, 0, 1280, 1024}));
  state.all_screens = true;
  EXPECT_EQ(effective_rect(state), (ScreenRect{0, 0, 3200, 1080}));
  state.all_screens = false;
  state.selected = 2;
  EXPECT_EQ(effective_rect(state), std::nullopt);
  state.selected = -1;
  EXPECT_EQ(effective_rect(state), std::nullopt);
  EXPECT_EQ(effective_rect(initial_selection({})), std::nullopt);
  EXPECT_EQ(initial_selection({screen("a", 0, 0, 1, 1), screen("b", 1, 0, 1, 1)}).selected, 0);
}

TEST(NewScreenSelection, EnumeratesAndChoosesThePrimary) {
  auto source = std::make_shared<FakeScreenSource>(FakeScreenState{.monitors = {
      fake_monitor("R", 1920, 0, 1920, 1080, true), fake_monitor("L", 0, 0, 1920, 1080)}});
  auto selection = new_screen_selection(source);
  EXPECT_EQ(capture_target(*selection).change_counter, 1u);
  EXPECT_EQ(selected_input_rect(*selection), (ScreenRect{1920, 0, 1920, 1080}));
  EXPECT_EQ(core::to_compact(build_screen_list_message(*selection)),
            R"({"screens":[{"h":1080,"name":"L","primary":false,"w":1920,"x":0,"y":0},)"
            R"({"h":1080,"name":"R","primary":true,"w":1920,"x":1920,"y":0}],"sel":1,"t":"list"})");
}

TEST(NewScreenSelection, NoMonitorsGivesAnEmptyListAndNoRectangle) {
  auto source = std::make_shared<FakeScreenSource>(FakeScreenState{.list_error = "sin pantalla"});
  auto selection = new_screen_selection(source);
  EXPECT_EQ(core::to_compact(build_screen_list_message(*selection)), R"({"screens":[],"sel":0,"t":"list"})");
  EXPECT_EQ(capture_target(*selection).rect, std::nullopt);
}

TEST(ApplyRefresh, Table) {
  const auto a = screen("A", 0, 0, 1920, 1080, true);
  const auto b = screen("B", 1920, 0, 1920, 1080);
  const auto c = screen("C", 3840, 0, 1280, 1024);
  const auto a_renamed = screen("A2", 0, 0, 1920, 1080, true);
  struct Row {
    const char* what;
    SelectionState before;
    std::vector<ScreenInfo> fresh;
    bool changed;
    bool all_after;
    std::int64_t selected_after;
    std::uint64_t counter_after;
  };
  const Row rows[] = {
      {"same list", {false, 1, {a, b}, 1}, {a, b}, false, false, 1, 1},
      {"renamed monitor keeps the rectangle", {false, 0, {a, b}, 1}, {a_renamed, b}, true, false, 0, 1},
      {"chosen monitor moves in the order", {false, 1, {a, b}, 1}, {screen("Z", -1280, 0, 1280, 1024), a, b}, true,
       false, 2, 1},
      {"chosen monitor unplugged: the primary", {false, 1, {a, b}, 4}, {a, c}, true, false, 0, 5},
      {"chosen monitor unplugged, no primary: the first", {false, 0, {a, b}, 1}, {b, c}, true, false, 0, 2},
      {"invalid index: the primary", {false, 7, {a, b}, 1}, {b, a}, true, false, 1, 2},
      {"from no monitors", {false, 0, {}, 1}, {b, a}, true, false, 1, 2},
      {"to no monitors", {false, 0, {a}, 1}, {}, true, false, 0, 2},
      {"all screens stays all screens", {true, 0, {a, b}, 3}, {a, b, c}, true, true, 0, 4},
      {"all screens, same union", {true, 0, {a, b}, 3}, {a_renamed, b}, true, true, 0, 3},
  };
  for (const auto& row : rows) {
    SelectionState state = row.before;
    EXPECT_EQ(apply_refresh(state, row.fresh), row.changed) << row.what;
    EXPECT_EQ(state.all_screens, row.all_after) << row.what;
    EXPECT_EQ(state.selected, row.selected_after) << row.what;
    EXPECT_EQ(state.change_counter, row.counter_after) << row.what;
    EXPECT_EQ(state.screens, row.fresh) << row.what;
  }
}

TEST(RefreshScreens, PicksUpAChangedMonitorList) {
  auto source = std::make_shared<FakeScreenSource>(FakeScreenState{.monitors = {
      fake_monitor("L", 0, 0, 1920, 1080, true), fake_monitor("R", 1920, 0, 1920, 1080)}});
  auto selection = new_screen_selection(source);
  (void)handle_screen_choice(*selection, R"({"t":"sel","i":1})");
  EXPECT_EQ(capture_target(*selection).change_counter, 2u);
  source->change([](test::FakeScreenState& s) { s.monitors.pop_back(); });
  refresh_screens(*selection);
  const auto target = capture_target(*selection);
  EXPECT_EQ(target.change_counter, 3u);
  EXPECT_EQ(target.rect, (ScreenRect{0, 0, 1920, 1080}));
}

TEST(ParseScreenChoice, Table) {
  struct Row {
    const char* message;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {R"({"t":"sel","i":1})", 1},
      {R"({"i":-1,"t":"sel"})", -1},
      {R"({"t":"sel","i":-9223372036854775808})", INT64_MIN},
      {R"({"t":"sel","i":9223372036854775807})", INT64_MAX},
      {R"({"t":"sel","i":9223372036854775808})", std::nullopt},
      {R"({"t":"sel","i":1.0})", std::nullopt},
      {R"({"t":"sel","i":"1"})", std::nullopt},
      {R"({"t":"sel"})", std::nullopt},
      {R"({"t":"list","i":1})", std::nullopt},
      {R"({"i":1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"(not json)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_screen_choice(row.message), row.expected) << row.message;
}

TEST(HandleScreenChoice, Table) {
  const auto l = screen("L", 0, 0, 1920, 1080);
  const auto r = screen("R", 1920, 0, 1920, 1080, true);
  const auto same_as_union = screen("U", 0, 0, 3840, 1080);
  struct Row {
    const char* what;
    SelectionState before;
    const char* message;
    std::optional<std::string> log;
    bool reply;
    bool all_after;
    std::int64_t selected_after;
    std::uint64_t counter_after;
  };
  const Row rows[] = {
      {"malformed: nothing at all", {false, 1, {l, r}, 1}, R"({"t":"sel","i":1.0})", std::nullopt, false, false, 1, 1},
      {"string index", {false, 1, {l, r}, 1}, R"({"t":"sel","i":"1"})", std::nullopt, false, false, 1, 1},
      {"list from the controller", {false, 1, {l, r}, 1}, R"({"t":"list","i":0})", std::nullopt, false, false, 1, 1},
      {"another screen", {false, 1, {l, r}, 1}, R"({"t":"sel","i":0})", "[pantallas] el visor eligió la pantalla 1",
       true, false, 0, 2},
      {"the chosen screen again", {false, 1, {l, r}, 1}, R"({"t":"sel","i":1})",
       "[pantallas] el visor eligió la pantalla 2", true, false, 1, 1},
      {"index equal to the count", {false, 1, {l, r}, 1}, R"({"t":"sel","i":2})", std::nullopt, true, false, 1, 1},
      {"all screens", {false, 1, {l, r}, 1}, R"({"t":"sel","i":-1})", "[pantallas] el visor eligió todas", true, true,
       1, 2},
      {"-5 is all screens too", {false, 1, {l, r}, 1}, R"({"t":"sel","i":-5})", "[pantallas] el visor eligió todas",
       true, true, 1, 2},
      {"all screens again", {true, 1, {l, r}, 2}, R"({"t":"sel","i":-1})", "[pantallas] el visor eligió todas", true,
       true, 1, 2},
      {"all screens with one monitor", {false, 0, {l}, 1}, R"({"t":"sel","i":-1})",
       "[pantallas] el visor eligió todas", true, true, 0, 1},
      {"all screens with no monitors", {false, 0, {}, 1}, R"({"t":"sel","i":-1})",
       "[pantallas] el visor eligió todas", true, true, 0, 1},
      {"all screens from an invalid index", {false, 5, {l, r}, 1}, R"({"t":"sel","i":-1})",
       "[pantallas] el visor eligió todas", true, true, 5, 2},
      {"one screen from all", {true, 1, {l, r}, 2}, R"({"t":"sel","i":1})",
       "[pantallas] el visor eligió la pantalla 2", true, false, 1, 3},
      {"one screen equal to the union", {true, 0, {same_as_union, l}, 2}, R"({"t":"sel","i":0})",
       "[pantallas] el visor eligió la pantalla 1", true, false, 0, 2},
      {"a screen from an invalid index", {false, 9, {l, r}, 1}, R"({"t":"sel","i":0})",
       "[pantallas] el visor eligió la pantalla 1", true, false, 0, 2},
  };
  for (const auto& row : rows) {
    auto source = std::make_shared<FakeScreenSource>();
    ScreenSelection selection(source, row.before);
    const auto out = handle_screen_choice(selection, row.message);
    EXPECT_EQ(out.log_line, row.log) << row.what;
    EXPECT_EQ(out.reply.has_value(), row.reply) << row.what;
    selection.locked([&](const SelectionState& s) {
      EXPECT_EQ(s.all_screens, row.all_after) << row.what;
      EXPECT_EQ(s.selected, row.selected_after) << row.what;
      EXPECT_EQ(s.change_counter, row.counter_after) << row.what;
    });
    if (out.reply) {
      EXPECT_EQ(*out.reply, build_screen_list_message(selection)) << row.what;
    }
  }
}

TEST(HandleScreenChoice, ReplyCarriesTheNewSel) {
  auto source = std::make_shared<FakeScreenSource>();
  ScreenSelection selection(source, initial_selection(two));
  EXPECT_EQ((*handle_screen_choice(selection, R"({"t":"sel","i":-1})").reply)["sel"], -1);
  EXPECT_EQ((*handle_screen_choice(selection, R"({"t":"sel","i":0})").reply)["sel"], 0);
}

TEST(ScreenChoiceMessage, ControllerForm) {
  EXPECT_EQ(core::to_compact(screen_choice_message(-1)), R"({"i":-1,"t":"sel"})");
  EXPECT_EQ(core::to_compact(screen_choice_message(2)), R"({"i":2,"t":"sel"})");
}

}  // namespace
}  // namespace tervol::remote
