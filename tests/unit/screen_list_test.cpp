#include "remote/screens/screen_list.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_screen_source.hpp"

namespace tervol::remote {
namespace {

using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

std::vector<std::pair<std::int32_t, std::int32_t>> origins(const std::vector<ScreenInfo>& screens) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& s : screens) out.emplace_back(s.x, s.y);
  return out;
}

TEST(EnumerateScreens, SortsByXThenYAndDropsEmptyMonitors) {
  FakeScreenSource source(FakeScreenState{.monitors = {
                                              fake_monitor("A", 1920, 0, 1920, 1080),
                                              fake_monitor("B", 0, 0, 1920, 1080, true),
                                              fake_monitor("C", 0, -1080, 1920, 1080),
                                              fake_monitor("D", 500, 500, 0, 0),
                                              fake_monitor("E", 3840, 0, 1280, 0),
                                          }});
  const auto screens = enumerate_screens(source);
  EXPECT_EQ(origins(screens), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, -1080}, {0, 0}, {1920, 0}}));
  EXPECT_TRUE(screens[1].primary);
}

TEST(EnumerateScreens, EqualPositionsKeepTheFacilityOrder) {
  FakeScreenSource source(FakeScreenState{.monitors = {
                                              fake_monitor("second-listed", 10, 10, 800, 600),
                                              fake_monitor("first", 0, 0, 800, 600),
                                              fake_monitor("third-listed", 10, 10, 1024, 768),
                                          }});
  const auto screens = enumerate_screens(source);
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(screens[0].name, "first");
  EXPECT_EQ(screens[1].name, "second-listed");
  EXPECT_EQ(screens[2].name, "third-listed");
}

TEST(EnumerateScreens, FailedListIsEmpty) {
  FakeScreenSource source(FakeScreenState{.list_error = "sin pantalla"});
  EXPECT_TRUE(enumerate_screens(source).empty());
}

TEST(ScreenInfoFromMonitor, FriendlyNameUnlessBlank) {
  struct Row {
    std::string friendly, device, expected;
  };
  const Row rows[] = {
      {"DELL U2720Q", "DP-1", "DELL U2720Q"},
      {"", "DP-1", "DP-1"},
      {"   ", "HDMI-0", "HDMI-0"},
      {"\t\n", "", ""},
  };
  for (const auto& row : rows) {
    auto m = fake_monitor(row.device, 0, 0, 10, 10);
    m.friendly_name = row.friendly;
    auto info = screen_info_from_monitor(m);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, row.expected) << "friendly '" << row.friendly << "'";
  }
}

TEST(ScreenListMessage, KeysInByteOrderAndSelForAllScreens) {
  const std::vector<ScreenInfo> screens = {{"LEFT", 0, 0, 1920, 1080, true}, {"RIGHT", 1920, 0, 1280, 1024, false}};
  EXPECT_EQ(core::to_compact(screen_list_message(screens, false, 1)),
            R"({"screens":[{"h":1080,"name":"LEFT","primary":true,"w":1920,"x":0,"y":0},)"
            R"({"h":1024,"name":"RIGHT","primary":false,"w":1280,"x":1920,"y":0}],"sel":1,"t":"list"})");
  EXPECT_EQ(core::to_compact(screen_list_message({}, false, 0)), R"({"screens":[],"sel":0,"t":"list"})");
  EXPECT_EQ(screen_list_message(screens, true, 1)["sel"], -1);
}

core::Json entry(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"name", "m"}, {"primary", false}};
}

core::Json parsed(const char* text) { return core::Json::parse(text); }

TEST(ParseScreenListMessage, RejectsWhatIsNotAList) {
  const char* rows[] = {
      R"([])",
      R"("list")",
      R"({"screens":[]})",
      R"({"t":"sel","screens":[]})",
      R"({"t":"list"})",
      R"({"t":"list","screens":{}})",
      R"({"t":1,"screens":[]})",
  };
  for (const char* row : rows) EXPECT_FALSE(parse_screen_list_message(parsed(row))) << row;
}

TEST(ParseScreenListMessage, Entries) {
  struct Row {
    const char* entry;
    std::optional<ScreenInfo> expected;
  };
  const Row rows[] = {
      {R"({"x":1,"y":2,"w":3,"h":4,"name":"A","primary":true})", ScreenInfo{"A", 1, 2, 3, 4, true}},
      {R"({"y":-2,"x":-1,"h":4,"w":3})", ScreenInfo{"", -1, -2, 3, 4, false}},
      {R"({"x":4294967297,"y":0,"w":1,"h":1})", ScreenInfo{"", 1, 0, 1, 1, false}},
      {R"({"x":0,"y":0,"w":4294967297,"h":1})", ScreenInfo{"", 0, 0, 1, 1, false}},
      {R"({"x":0,"y":0,"w":18446744073709551615,"h":1})", ScreenInfo{"", 0, 0, 0xFFFFFFFFu, 1, false}},
      {R"({"x":0,"y":0,"w":1,"h":1,"name":5,"primary":"yes"})", ScreenInfo{"", 0, 0, 1, 1, false}},
      {R"({"x":0,"y":0,"w":-1,"h":1})", std::nullopt},
      {R"({"x":0,"y":0,"w":1,"h":-1})", std::nullopt},
      {R"({"x":0.5,"y":0,"w":1,"h":1})", std::nullopt},
      {R"({"x":1.0,"y":0,"w":1,"h":1})", std::nullopt},
      {R"({"x":"1","y":0,"w":1,"h":1})", std::nullopt},
      {R"({"x":9223372036854775808,"y":0,"w":1,"h":1})", std::nullopt},
      {R"({"y":0,"w":1,"h":1})", std::nullopt},
      {R"([0,0,1,1])", std::nullopt},
  };
  for (const auto& row : rows) {
    auto msg = core::Json{{"t", "list"}, {"screens", core::Json::array({parsed(row.entry)})}};
    auto list = parse_screen_list_message(msg);
    ASSERT_TRUE(list) << row.entry;
    if (row.expected) {
      ASSERT_EQ(list->screens.size(), 1u) << row.entry;
      EXPECT_EQ(list->screens[0], *row.expected) << row.entry;
    } else {
      EXPECT_TRUE(list->screens.empty()) << row.entry;
    }
  }
}

TEST(ParseScreenListMessage, LooksAtTheFirst32EntriesOnly) {
  core::Json all = core::Json::array();
  for (int i = 0; i < 40; ++i) all.push_back(entry(i, 0, 10, 10));
  auto list = parse_screen_list_message({{"t", "list"}, {"screens", all}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->screens.size(), 32u);
  EXPECT_EQ(list->screens.back().x, 31);

  all[2]["w"] = -1;
  list = parse_screen_list_message({{"t", "list"}, {"screens", all}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->screens.size(), 31u);
  EXPECT_EQ(list->screens.back().x, 31);  // the 33rd entry is never read
}

TEST(ParseScreenListMessage, NameIsCutTo64Characters) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += "é";
  auto e = entry(0, 0, 1, 1);
  e["name"] = name;
  auto list = parse_screen_list_message({{"t", "list"}, {"screens", {e}}});
  ASSERT_TRUE(list);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "é";
  EXPECT_EQ(list->screens[0].name, expected);
}

TEST(ParseScreenListMessage, Sel) {
  struct Row {
    const char* sel;
    std::optional<std::uint64_t> expected;
  };
  const Row rows[] = {
      {"0", 0}, {"3", 3}, {"-1", std::nullopt}, {"-5", std::nullopt}, {"1.0", std::nullopt},
      {"\"1\"", std::nullopt}, {"null", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"9223372036854775807", 9223372036854775807ull},
  };
  for (const auto& row : rows) {
    auto msg = parsed((std::string(R"({"t":"list","screens":[],"sel":)") + row.sel + "}").c_str());
    auto list = parse_screen_list_message(msg);
    ASSERT_TRUE(list) << row.sel;
    EXPECT_EQ(list->selected, row.expected) << row.sel;
  }
  auto list = parse_screen_list_message(parsed(R"({"t":"list","screens":[]})"));
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->selected);
}

TEST(ParseScreenListMessage, ReadsWhatTheHostWrites) {
  const std::vector<ScreenInfo> screens = {{"LEFT", 0, 0, 1920, 1080, true}, {"RIGHT", 1920, 0, 1280, 1024, false}};
  auto list = parse_screen_list_message(parsed(core::to_compact(screen_list_message(screens, false, 1)).c_str()));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->screens, screens);
  EXPECT_EQ(list->selected, 1u);
}

}  // namespace
}  // namespace tervol::remote
