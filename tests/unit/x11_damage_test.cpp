// Capture on change against a real X server (Xvfb): with DAMAGE the capture thread captures only
// after something was drawn; without it (the server started with `-extension DAMAGE`) it falls
// back to capturing on the frame clock.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/x11/x11_screen_source.hpp"
#include "remote/screens/screen_selection.hpp"
#include "remote/video/capture_loop.hpp"
#include "support/eventually.hpp"
#include "support/xvfb.hpp"

// After our headers: Xlib defines macros (Status) that they use as names.
#include <X11/Xlib.h>

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;

// Fills a rectangle of the root window with one colour, as any drawing client would.
bool fill_on_root(const std::string& display_name, unsigned long colour, int x, int y, int w, int h) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, colour);
  XFillRectangle(d, DefaultRootWindow(d), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The real facility, counting the captures its grabbers make.
class CountingSource final : public ScreenSource {
 public:
  explicit CountingSource(std::shared_ptr<ScreenSource> real) : real_(std::move(real)) {}
  std::size_t grabs() const { return grabs_.load(); }

  core::Result<std::vector<MonitorInfo>> list_monitors() override { return real_->list_monitors(); }
  core::Result<std::unique_ptr<ScreenGrabber>> open_grabber() override {
    auto inner = real_->open_grabber();
    if (!inner) return inner.error();
    return std::unique_ptr<ScreenGrabber>(std::make_unique<Counting>(std::move(*inner), grabs_));
  }

 private:
  class Counting final : public ScreenGrabber {
   public:
    Counting(std::unique_ptr<ScreenGrabber> inner, std::atomic<std::size_t>& grabs)
        : inner_(std::move(inner)), grabs_(grabs) {}
    core::Result<std::vector<MonitorInfo>> list_monitors() override { return inner_->list_monitors(); }
    core::Result<BgrxView> grab(const ScreenRect& rect) override {
      ++grabs_;
      return inner_->grab(rect);
    }
    bool watches_changes() const override { return inner_->watches_changes(); }
    bool wait_for_change(std::chrono::milliseconds limit) override { return inner_->wait_for_change(limit); }

   private:
    std::unique_ptr<ScreenGrabber> inner_;
    std::atomic<std::size_t>& grabs_;
  };

  std::shared_ptr<ScreenSource> real_;
  std::atomic<std::size_t> grabs_{0};
};

struct DamageRow {
  const char* name;
  std::vector<std::string> xvfb_args;
  bool watches;
};

const DamageRow damage_rows[] = {
    {"with DAMAGE", {}, true},
    {"without DAMAGE", {"-extension", "DAMAGE"}, false},
};

TEST(X11Damage, GrabberReportsDrawingWhereTheServerHasDamage) {
  for (const auto& row : damage_rows) {
    SCOPED_TRACE(row.name);
    test::XvfbServer server("320x240", {}, row.xvfb_args);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    auto source = platform::x11::make_x11_screen_source(server.display());
    ::testing::internal::CaptureStderr();
    auto grabber = source->open_grabber();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(grabber) << grabber.error().text();
    ASSERT_EQ((*grabber)->watches_changes(), row.watches);
    if (!row.watches) continue;
    ASSERT_TRUE((*grabber)->grab({0, 0, 320, 240}));
    EXPECT_FALSE((*grabber)->wait_for_change(0ms));  // nothing drawn yet
    ASSERT_TRUE(fill_on_root(server.display(), 0x00FF00, 10, 10, 50, 50));
    EXPECT_TRUE((*grabber)->wait_for_change(20s));  // returns on the event, long before the limit
    EXPECT_FALSE((*grabber)->wait_for_change(0ms));  // the damage was cleared with that answer
  }
}

// A capture thread at 30 fps over a small screen; takes its frames one by one.
class CaptureThreadOnXvfb {
 public:
  explicit CaptureThreadOnXvfb(const DamageRow& row) : server_("320x240", {}, row.xvfb_args) {
    if (server_.display().empty()) return;
    source_ = std::make_shared<CountingSource>(platform::x11::make_x11_screen_source(server_.display()));
    selection_ = new_screen_selection(source_);
    controls_ = std::make_shared<VideoControls>();
    ::testing::internal::CaptureStderr();
    auto queue = start_capture_thread(30, 1920, controls_, selection_);
    (void)::testing::internal::GetCapturedStderr();
    if (queue) queue_ = *queue;
  }
  ~CaptureThreadOnXvfb() {
    if (controls_) controls_->stop = true;
    if (queue_) queue_->close();
    // The thread holds the other reference to the controls until it ends.
    test::wait_until([&] { return controls_.use_count() <= 1; });
  }

  [[nodiscard]] bool started() const { return queue_ != nullptr; }
  [[nodiscard]] std::size_t grabs() const { return source_->grabs(); }
  bool fill(unsigned long colour) { return fill_on_root(server_.display(), colour, 20, 20, 100, 80); }

  std::optional<JpegBytes> next_frame() {
    std::optional<JpegBytes> frame;
    test::wait_until([&] { return (frame = queue_->try_take()).has_value(); }, 20s);
    return frame;
  }

 private:
  test::XvfbServer server_;
  std::shared_ptr<CountingSource> source_;
  std::shared_ptr<ScreenSelection> selection_;
  std::shared_ptr<VideoControls> controls_;
  std::shared_ptr<FrameQueue> queue_;
};

TEST(X11Damage, StillScreenIsOnlyRepeatedAndAChangeIsCapturedOnItsEvent) {
  CaptureThreadOnXvfb capture(damage_rows[0]);
  ASSERT_TRUE(capture.started());
  auto first = capture.next_frame();
  ASSERT_TRUE(first);
  auto repeat = capture.next_frame();  // two seconds later, with no capture in between
  ASSERT_TRUE(repeat);
  EXPECT_EQ(*repeat, *first);
  EXPECT_EQ(capture.grabs(), 1u);

  ASSERT_TRUE(capture.fill(0xFF0000));
  auto changed = capture.next_frame();
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed, *first);
  EXPECT_EQ(capture.grabs(), 2u);  // one capture for the one change
}

TEST(X11Damage, WithoutDamageTheFrameClockDrivesTheCaptures) {
  CaptureThreadOnXvfb capture(damage_rows[1]);
  ASSERT_TRUE(capture.started());
  auto first = capture.next_frame();
  ASSERT_TRUE(first);
  EXPECT_TRUE(test::wait_until([&] { return capture.grabs() >= 5; }, 20s));  // still screen, yet captured

  ASSERT_TRUE(capture.fill(0x0000FF));
  std::optional<JpegBytes> changed;
  for (int i = 0; i < 3 && !changed; ++i) {  // a repeat of the old picture may come first
    auto f = capture.next_frame();
    ASSERT_TRUE(f);
    if (*f != *first) changed = std::move(f);
  }
  EXPECT_TRUE(changed);
}

}  // namespace
}  // namespace tervol::remote
