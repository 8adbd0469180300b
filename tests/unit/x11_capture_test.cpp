// Monitor list and capture against a real X server (Xvfb) with two virtual monitors.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_screen_source.hpp"
#include "remote/screens/screen_choice.hpp"
#include "remote/screens/screen_list.hpp"
#include "remote/video/capture_loop.hpp"
#include "remote/video/jpeg_decoder.hpp"
#include "remote/video/jpeg_encoder.hpp"
#include "support/desktop_pattern.hpp"
#include "support/image_compare.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;

// Paints packed BGRX pixels onto the root window at (x, y).
bool draw_on_root(const std::string& display_name, const std::vector<std::uint8_t>& pixels, int width, int height,
                  int x = 0, int y = 0) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  const int screen = DefaultScreen(d);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.data())), width, height,
                               32, width * 4);
  bool ok = image != nullptr;
  if (ok) {
    image->byte_order = LSBFirst;
    XPutImage(d, DefaultRootWindow(d), DefaultGC(d, screen), image, 0, 0, x, y, width, height);
    XSync(d, False);
    image->data = nullptr;  // ours, not Xlib's
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return ok;
}

std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& px, int stride_pixels, int x, int y, int w, int h) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(w) * h * 4);
  for (int r = 0; r < h; ++r) {
    const auto* row = &px[(std::size_t(y + r) * stride_pixels + x) * 4];
    out.insert(out.end(), row, row + std::size_t(w) * 4);
  }
  return out;
}

// Packs a view and zeroes X bytes, so pictures compare by colour alone.
std::vector<std::uint8_t> colours(const BgrxView& v) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t(v.width) * v.height * 4);
  for (std::uint32_t r = 0; r < v.height; ++r) out.insert(out.end(), v.data + r * v.stride, v.data + r * v.stride + v.width * 4);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  return out;
}

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer("3840x1080", test::XvfbServer::two_monitors());
    desktop_ = new std::vector<std::uint8_t>(test::desktop_pattern(3840, 1080, 7));
    for (std::size_t i = 3; i < desktop_->size(); i += 4) (*desktop_)[i] = 0;
    if (!xvfb_->display().empty()) drawn_ = draw_on_root(xvfb_->display(), *desktop_, 3840, 1080);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    delete desktop_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(drawn_);
    source_ = platform::x11::make_x11_screen_source(xvfb_->display());
  }

  static test::XvfbServer* xvfb_;
  static std::vector<std::uint8_t>* desktop_;
  static bool drawn_;
  std::shared_ptr<ScreenSource> source_;
};

test::XvfbServer* X11Capture::xvfb_ = nullptr;
std::vector<std::uint8_t>* X11Capture::desktop_ = nullptr;
bool X11Capture::drawn_ = false;

TEST_F(X11Capture, MonitorListMatchesTheVirtualMonitors) {
  auto monitors = source_->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error().text();
  ASSERT_EQ(monitors->size(), 2u);
  const auto screens = enumerate_screens(*source_);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], (ScreenInfo{"LEFT", 0, 0, 1920, 1080, true}));
  EXPECT_EQ(screens[1], (ScreenInfo{"RIGHT", 1920, 0, 1920, 1080, false}));
}

TEST_F(X11Capture, GrabbedRectanglesMatchTheDrawnPixels) {
  auto grabber = source_->open_grabber();
  ASSERT_TRUE(grabber) << grabber.error().text();
  const ScreenRect rects[] = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {100, 200, 300, 150},
                              {0, 0, 3840, 1080}, {1900, 1000, 40, 80},  {100, 200, 300, 150}};
  for (const auto& r : rects) {
    auto view = (*grabber)->grab(r);
    ASSERT_TRUE(view) << view.error().text();
    ASSERT_EQ(view->width, r.w);
    ASSERT_EQ(view->height, r.h);
    EXPECT_EQ(colours(*view), crop(*desktop_, 3840, r.x, r.y, int(r.w), int(r.h))) << r.x << "," << r.y << " " << r.w;
  }
}

TEST_F(X11Capture, GrabOutsideTheScreenFailsWithTheServersText) {
  auto grabber = source_->open_grabber();
  ASSERT_TRUE(grabber);
  auto view = (*grabber)->grab({3000, 0, 1920, 1080});
  ASSERT_FALSE(view);
  EXPECT_NE(view.error().text().find("XShmGetImage"), std::string::npos) << view.error().text();
  auto again = (*grabber)->grab({0, 0, 64, 64});  // the connection is still usable
  EXPECT_TRUE(again);
}

TEST_F(X11Capture, JpegRoundTripOfACaptureAtQuality90) {
  auto grabber = source_->open_grabber();
  ASSERT_TRUE(grabber);
  auto view = (*grabber)->grab({0, 0, 1920, 1080});
  ASSERT_TRUE(view);
  const auto captured = colours(*view);
  JpegEncoder encoder;
  auto jpeg = encoder.encode(*view, 90);
  ASSERT_TRUE(jpeg);
  JpegDecoder decoder;
  auto image = decoder.decode(*jpeg, PixelOrder::bgrx);
  ASSERT_TRUE(image);
  EXPECT_GE(test::psnr_bgrx(captured, image->pixels), 30.0);
}

TEST_F(X11Capture, CaptureThreadFollowsTheChoice) {
  auto selection = new_screen_selection(source_);
  auto controls = std::make_shared<VideoControls>();
  controls->quality = 90;
  auto queue = start_capture_thread(30, 1920, controls, selection);
  ASSERT_TRUE(queue) << queue.error().text();
  JpegDecoder decoder;
  auto next_frame = [&]() -> std::optional<DecodedImage> {
    for (int i = 0; i < 500; ++i) {
      if (auto jpeg = (*queue)->try_take()) return decoder.decode(*jpeg, PixelOrder::bgrx);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  };
  auto first = next_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1920u);
  EXPECT_EQ(first->height, 1080u);
  EXPECT_GE(test::psnr_bgrx(crop(*desktop_, 3840, 0, 0, 1920, 1080), first->pixels), 30.0);

  (void)handle_screen_choice(*selection, R"({"t":"sel","i":1})");
  std::optional<DecodedImage> right;
  for (int i = 0; i < 3 && !right; ++i) {  // a repeat of the old picture may still be queued
    auto f = next_frame();
    ASSERT_TRUE(f);
    if (test::psnr_bgrx(crop(*desktop_, 3840, 1920, 0, 1920, 1080), f->pixels) >= 30.0) right = std::move(f);
  }
  EXPECT_TRUE(right) << "no frame of the right monitor";

  (void)handle_screen_choice(*selection, R"({"t":"sel","i":-1})");
  std::optional<DecodedImage> all;
  for (int i = 0; i < 4 && !all; ++i) {
    auto f = next_frame();
    ASSERT_TRUE(f);
    if (f->height == 540) all = std::move(f);
  }
  ASSERT_TRUE(all) << "no composed frame";
  EXPECT_EQ(all->width, 1920u);
  controls->stop = true;
  (*queue)->close();
  // The thread holds the other reference to the controls until it ends.
  for (int i = 0; i < 500 && controls.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(controls.use_count(), 1);
}

TEST(X11CaptureServerGone, CaptureFailsAndTheProcessGoesOn) {
  // A number far above those that servers picking their own display count up to from 0: once
  // this server is gone, no other test's server takes its number and answers in its place.
  std::unique_ptr<test::XvfbServer> server;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 8 && (!server || server->display().empty()); ++attempt) {
    const int number = std::uniform_int_distribution<int>(1000, 1999)(random);
    if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    server = std::make_unique<test::XvfbServer>("320x240", std::vector<test::VirtualMonitor>{},
                                                std::vector<std::string>{":" + std::to_string(number)});
  }
  ASSERT_TRUE(server && !server->display().empty()) << "Xvfb did not start";
  auto source = platform::x11::make_x11_screen_source(server->display());
  auto grabber = source->open_grabber();
  ASSERT_TRUE(grabber) << grabber.error().text();
  ASSERT_TRUE((*grabber)->grab({0, 0, 320, 240}));
  server.reset();
  ::testing::internal::CaptureStderr();
  auto view = (*grabber)->grab({0, 0, 320, 240});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().text(), "se perdió la conexión con la pantalla X");
  EXPECT_FALSE((*grabber)->grab({0, 0, 320, 240}));
  EXPECT_FALSE(source->list_monitors());
}

TEST(X11CaptureWithoutShm, FallsBackToXGetImageAndSaysSo) {
  test::XvfbServer plain("640x480", {}, {"-extension", "MIT-SHM"});
  ASSERT_FALSE(plain.display().empty()) << "Xvfb did not start";
  auto pattern = test::desktop_pattern(640, 480, 11);
  for (std::size_t i = 3; i < pattern.size(); i += 4) pattern[i] = 0;
  ASSERT_TRUE(draw_on_root(plain.display(), pattern, 640, 480));
  auto source = platform::x11::make_x11_screen_source(plain.display());
  ::testing::internal::CaptureStderr();
  auto grabber = source->open_grabber();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(grabber) << grabber.error().text();
  EXPECT_NE(said.find("[captura] MIT-SHM no disponible"), std::string::npos) << said;
  auto view = (*grabber)->grab({10, 20, 300, 200});
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(colours(*view), crop(pattern, 640, 10, 20, 300, 200));
  auto monitors = source->list_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].rect(), (ScreenRect{0, 0, 640, 480}));
  EXPECT_EQ((*monitors)[0].device_name, "screen");  // the output's automatic monitor
}

// A user-defined monitor larger than the screen (left so when the screen shrinks under it) is
// cut to the screen, so that its capture works instead of failing at every frame.
TEST(X11CaptureMonitorPastTheScreen, IsCutToTheScreenAndCaptured) {
  test::XvfbServer server("640x480", {{"WIDE", "1000/260x600/160+0+0", "none"}, {"AWAY", "200/50x200/50+700+0", "none"}});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  auto source = platform::x11::make_x11_screen_source(server.display());
  auto monitors = source->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error().text();
  std::vector<std::string> names;
  for (const auto& m : *monitors) {
    names.push_back(m.device_name);
    EXPECT_LE(m.rect().x + static_cast<std::int64_t>(m.rect().w), 640) << m.device_name;
    EXPECT_LE(m.rect().y + static_cast<std::int64_t>(m.rect().h), 480) << m.device_name;
  }
  // Nothing of AWAY is on the screen: it is not offered.
  EXPECT_EQ(names, (std::vector<std::string>{"WIDE", "screen"}));
  auto grabber = source->open_grabber();
  ASSERT_TRUE(grabber) << grabber.error().text();
  ASSERT_FALSE(monitors->empty());
  const auto wide = monitors->front().rect();
  EXPECT_EQ(wide, (ScreenRect{0, 0, 640, 480}));
  auto view = (*grabber)->grab(wide);
  EXPECT_TRUE(view) << view.error().text();
}

}  // namespace
}  // namespace tervol::remote
