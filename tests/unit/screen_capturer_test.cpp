#include "remote/video/screen_capturer.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_screen_source.hpp"

namespace tervol::remote {
namespace {

using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

// Paints each pixel with its own desktop coordinates so a frame tells where it came from.
std::uint32_t coordinates(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(x) & 0xFFF) << 12 | (static_cast<std::uint32_t>(y) & 0xFFF);
}

std::uint32_t pixel(const BgrxView& v, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = v.data + y * v.stride + x * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

FakeScreenState two_side_by_side() {
  return {.monitors = {fake_monitor("L", 0, 0, 1920, 1080), fake_monitor("R", 1920, 0, 1920, 1080, true)},
          .paint = coordinates};
}

TEST(FirstMonitorOrError, Failures) {
  FakeScreenSource none(FakeScreenState{});
  auto c = first_monitor_or_error(none);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "no hay monitores");

  FakeScreenSource broken(FakeScreenState{.list_error = "texto del sistema"});
  c = first_monitor_or_error(broken);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "texto del sistema");

  FakeScreenSource closed(FakeScreenState{.open_error = "no se pudo abrir"});
  c = first_monitor_or_error(closed);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "no se pudo abrir");
}

TEST(CaptureSelection, WithoutTargetCapturesThePrimary) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  auto frame = capture_selection(*c, 1920);
  ASSERT_TRUE(frame) << frame.error().text();
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  EXPECT_EQ(pixel(*frame, 0, 0), coordinates(1920, 0));
  EXPECT_EQ(pixel(*frame, 5, 7), coordinates(1925, 7));
}

TEST(CaptureSelection, WithoutPrimaryCapturesTheFirst) {
  FakeScreenSource source(FakeScreenState{
      .monitors = {fake_monitor("A", 100, 0, 64, 32), fake_monitor("B", 0, 0, 64, 32)}, .paint = coordinates});
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  auto frame = capture_selection(*c, 1920);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 0, 0), coordinates(100, 0));
}

TEST(CaptureSelection, ExactMonitorTarget) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  relist_capture_monitors(*c, ScreenRect{0, 0, 1920, 1080});
  auto frame = capture_selection(*c, 1920);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(pixel(*frame, 3, 4), coordinates(3, 4));
  EXPECT_EQ(source.grabs(), 1u);
}

TEST(CaptureSelection, AllScreensComposeThenReduce) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  relist_capture_monitors(*c, ScreenRect{0, 0, 3840, 1080});
  auto frame = capture_selection(*c, 1920);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 540u);
  EXPECT_EQ(source.grabs(), 2u);
}

TEST(CaptureSelection, DifferentHeightsLeaveBlack) {
  FakeScreenSource source(FakeScreenState{
      .monitors = {fake_monitor("A", 0, 0, 100, 100, true), fake_monitor("B", 100, 0, 50, 40)},
      .paint = [](std::int32_t, std::int32_t) { return 0xFFFFFFu; }});
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  relist_capture_monitors(*c, ScreenRect{0, 0, 150, 100});
  auto frame = capture_selection(*c, 1920);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 150u);
  EXPECT_EQ(pixel(*frame, 120, 20), 0xFFFFFFu);
  EXPECT_EQ(pixel(*frame, 120, 60), 0u);
}

TEST(CaptureSelection, UnpluggedTargetFails) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  relist_capture_monitors(*c, ScreenRect{5000, 0, 1920, 1080});
  auto frame = capture_selection(*c, 1920);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "la pantalla elegida ya no existe");
}

TEST(CaptureSelection, FacilityTextPassesUnchanged) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  source.change([](FakeScreenState& s) { s.grab_error = "XShmGetImage: BadMatch"; });
  auto frame = capture_selection(*c, 1920);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().text(), "XShmGetImage: BadMatch");
}

TEST(RelistCaptureMonitors, KeepsTheOldListOnFailureOrEmpty) {
  FakeScreenSource source(two_side_by_side());
  auto c = first_monitor_or_error(source);
  ASSERT_TRUE(c);
  source.change([](FakeScreenState& s) { s.list_error = "fallo"; });
  relist_capture_monitors(*c, ScreenRect{0, 0, 10, 10});
  EXPECT_EQ(c->monitors.size(), 2u);
  EXPECT_EQ(c->target, (ScreenRect{0, 0, 10, 10}));
  source.change([](FakeScreenState& s) {
    s.list_error.reset();
    s.monitors.clear();
  });
  relist_capture_monitors(*c, std::nullopt);
  EXPECT_EQ(c->monitors.size(), 2u);
  EXPECT_EQ(c->target, std::nullopt);
  source.change([](FakeScreenState& s) { s.monitors = {fake_monitor("only", 0, 0, 800, 600)}; });
  relist_capture_monitors(*c, std::nullopt);
  EXPECT_EQ(c->monitors.size(), 1u);
}

TEST(CaptureMonitorsForTarget, PositiveOverlapOnly) {
  const std::vector<MonitorInfo> monitors = {fake_monitor("a", 0, 0, 100, 100), fake_monitor("b", 100, 0, 100, 100),
                                             fake_monitor("c", 0, 100, 100, 100)};
  auto names = [&](ScreenRect target) {
    std::string out;
    for (const auto& m : capture_monitors_for_target(monitors, target)) out += m.device_name;
    return out;
  };
  EXPECT_EQ(names({0, 0, 100, 100}), "a");   // touching edges do not count
  EXPECT_EQ(names({99, 0, 2, 1}), "ab");
  EXPECT_EQ(names({0, 0, 200, 200}), "abc");
  EXPECT_EQ(names({200, 200, 10, 10}), "");
  EXPECT_EQ(names({50, 50, 0, 10}), "");
}

}  // namespace
}  // namespace tervol::remote
