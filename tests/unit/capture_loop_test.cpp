#include "remote/video/capture_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "fakes/fake_screen_source.hpp"
#include "remote/screens/screen_choice.hpp"
#include "remote/video/jpeg_decoder.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;

// Time that moves only when the loop sleeps; `on_sleep` sees the time after each sleep.
class FakeClock final : public LoopClock {
 public:
  time_point now() override { return now_; }
  void sleep_for(duration d) override {
    now_ += d;
    if (on_sleep) on_sleep(since_start());
  }
  std::chrono::milliseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - time_point{});
  }
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  time_point now_{};
};

struct Frame {
  std::chrono::milliseconds at;
  JpegBytes jpeg;
};

// One loop run on the test's thread with a fake clock, over small monitors so rounds are cheap.
class CaptureLoopTest : public ::testing::Test {
 protected:
  CaptureLoopTest() {
    source = std::make_shared<FakeScreenSource>(FakeScreenState{
        .monitors = {fake_monitor("L", 0, 0, 64, 48, true), fake_monitor("R", 64, 0, 64, 48)},
        .paint = [](std::int32_t x, std::int32_t) { return x < 64 ? 0xFF0000u : 0x0000FFu; }});
    selection = new_screen_selection(source);
    queue = std::make_shared<FrameQueue>();
    controls = std::make_shared<VideoControls>();
  }

  // Runs until `end` of fake time (or the loop ends by itself); `each` runs after every sleep.
  // Returns whether the loop ended by itself before `end`.
  bool run(std::uint64_t fps, std::chrono::milliseconds end,
           std::function<void(std::chrono::milliseconds)> each = nullptr, bool drain = true) {
    bool stopped_by_us = false;
    if (!queue->is_open()) queue = std::make_shared<FrameQueue>();
    const auto start = clock.since_start();
    clock.on_sleep = [&, start](std::chrono::milliseconds t) {
      if (each) each(t);
      if (drain) {
        while (auto jpeg = queue->try_take()) frames.push_back({t, std::move(*jpeg)});
      }
      if (t - start >= end) {
        stopped_by_us = true;
        controls->stop = true;
      }
    };
    CaptureLoopArgs args;
    args.fps = fps;
    args.max_width = 1920;
    args.controls = controls;
    args.selection = selection;
    args.queue = queue;
    args.clock = &clock;
    args.report = [&](core::Status s) {
      ++reports;
      report_ok = s.ok();
    };
    capture_encode_loop(std::move(args));
    return !stopped_by_us;
  }

  // Grabbers that watch changes over a screen whose shade (the inverse on the right monitor)
  // changes at each of `at` (fake time);
  // a change that comes while the loop is not waiting is reported at its next wait.
  void watch_changes(std::vector<std::chrono::milliseconds> at) {
    changes.assign(at.begin(), at.end());
    source->change([this](FakeScreenState& s) {
      s.paint = [this](std::int32_t x, std::int32_t) { return x < 64 ? shade : ~shade & 0xFFFFFFu; };
      s.wait_for_change = [this](std::chrono::milliseconds limit) {
        auto due = [this] { return !changes.empty() && changes.front() <= clock.since_start(); };
        if (!due()) {
          auto until = clock.since_start() + limit;
          if (!changes.empty()) until = std::min(until, changes.front());
          clock.sleep_for(until - clock.since_start());
        }
        if (!due()) return false;
        changes.pop_front();
        shade += 0x40;
        return true;
      };
    });
  }

  std::deque<std::chrono::milliseconds> changes;
  std::uint32_t shade = 0x102030;
  std::shared_ptr<FakeScreenSource> source;
  std::shared_ptr<ScreenSelection> selection;
  std::shared_ptr<FrameQueue> queue;
  std::shared_ptr<VideoControls> controls;
  FakeClock clock;
  std::vector<Frame> frames;
  int reports = 0;
  bool report_ok = false;
};

TEST(RoundPeriod, Table) {
  const std::pair<std::uint64_t, std::chrono::milliseconds> rows[] = {
      {0, 1000ms}, {1, 1000ms}, {2, 500ms}, {15, 66ms}, {30, 33ms}, {1000, 1ms}, {1001, 0ms}, {UINT64_MAX, 0ms}};
  for (const auto& [fps, period] : rows) EXPECT_EQ(round_period(fps), period) << fps;
}

TEST_F(CaptureLoopTest, RoundsFollowThePeriod) {
  const std::pair<std::uint64_t, std::size_t> rows[] = {{0, 10}, {1, 10}, {2, 20}, {15, 152}};
  for (const auto& [fps, rounds] : rows) {
    const std::size_t before = source->grabs();
    controls->stop = false;
    run(fps, 10s);
    EXPECT_EQ(source->grabs() - before, rounds) << fps;
  }
}

TEST_F(CaptureLoopTest, UnchangedScreenIsRepeatedEveryTwoSeconds) {
  // Captured every round on the clock alone; once where the grabber watches changes.
  const std::pair<bool, std::size_t> rows[] = {{false, 152}, {true, 1}};
  for (const auto& [watched, grabs] : rows) {
    SCOPED_TRACE(watched ? "watched" : "on the clock");
    const std::size_t grabs_before = source->grabs();
    const auto start = clock.since_start();
    frames.clear();
    controls->stop = false;
    if (watched) watch_changes({});
    run(15, 10s);
    EXPECT_EQ(reports, watched ? 2 : 1);
    EXPECT_TRUE(report_ok);
    EXPECT_EQ(source->grabs() - grabs_before, grabs);
    ASSERT_GE(frames.size(), 5u);
    EXPECT_LE(frames.size(), 6u);
    EXPECT_EQ(frames[0].at, start + 66ms);  // taken after the first round's sleep
    for (std::size_t i = 1; i < frames.size(); ++i) {
      const auto gap = frames[i].at - frames[i - 1].at;
      EXPECT_GE(gap, 2000ms);
      EXPECT_LE(gap, 2066ms);
      EXPECT_EQ(frames[i].jpeg, frames[0].jpeg);
    }
  }
}

TEST_F(CaptureLoopTest, ChangedScreenIsSentEveryRound) {
  std::uint32_t shade = 0;
  source->change([&](FakeScreenState& s) { s.paint = [&shade](std::int32_t, std::int32_t) { return shade; }; });
  run(2, 5s, [&](auto) { shade += 0x40; });
  EXPECT_EQ(frames.size(), 10u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i].jpeg, frames[i - 1].jpeg);
}

TEST_F(CaptureLoopTest, FullQueueRecordsNothingSoTheNextRoundEncodesAgain) {
  ASSERT_TRUE(queue->try_put({1}));
  ASSERT_TRUE(queue->try_put({2}));
  bool drained = false;
  run(15, 6s, [&](std::chrono::milliseconds t) {
    if (t >= 1000ms && !drained) {
      drained = true;
      while (queue->try_take()) {
      }
    }
    while (drained) {
      auto jpeg = queue->try_take();
      if (!jpeg) break;
      frames.push_back({t, std::move(*jpeg)});
    }
  }, /*drain=*/false);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LE(frames[0].at, 1000ms + 2 * 66ms);  // the unchanged screen was still due, once room appeared
  EXPECT_GE(frames[1].at - frames[0].at, 2000ms);
}

TEST_F(CaptureLoopTest, RetargetsWhenTheChoiceChanges) {
  JpegDecoder decoder;
  auto blue_and_red = [&](const JpegBytes& jpeg) {
    auto image = decoder.decode(jpeg, PixelOrder::rgba);
    EXPECT_TRUE(image);
    if (!image) return std::pair<int, int>{0, 0};
    return std::pair<int, int>{image->pixels[2], image->pixels[0]};
  };
  run(15, 3s, [&](std::chrono::milliseconds t) {
    if (t >= 1000ms && t < 1066ms) (void)handle_screen_choice(*selection, R"({"t":"sel","i":1})");
    if (t >= 2000ms && t < 2066ms) (void)handle_screen_choice(*selection, R"({"t":"sel","i":-1})");
  });
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_GT(blue_and_red(frames[0].jpeg).second, 200);  // the primary, red
  EXPECT_GT(blue_and_red(frames[1].jpeg).first, 200);   // the right monitor, blue
  auto all = decoder.decode(frames[2].jpeg, PixelOrder::rgba);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->width, 128u);
}

TEST_F(CaptureLoopTest, CaptureErrorsArePrintedAndRetriedEverySecond) {
  source->change([](FakeScreenState& s) { s.grab_error = "XShmGetImage: BadMatch"; });
  ::testing::internal::CaptureStderr();
  run(15, 3500ms, [&](std::chrono::milliseconds t) {
    if (t >= 3000ms) source->change([](FakeScreenState& s) { s.grab_error.reset(); });
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find("[captura] error: XShmGetImage: BadMatch\n", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(CaptureLoopTest, UnpluggedChoiceFailsEveryRound) {
  (void)handle_screen_choice(*selection, R"({"t":"sel","i":1})");
  source->change([](FakeScreenState& s) { s.monitors.pop_back(); });
  ::testing::internal::CaptureStderr();
  run(15, 2500ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[captura] error: la pantalla elegida ya no existe\n"), std::string::npos);
  EXPECT_TRUE(frames.empty());
}

TEST_F(CaptureLoopTest, EndsWhenTheQueueIsClosed) {
  const bool ended_by_itself = run(15, 60s, [&](std::chrono::milliseconds t) {
    if (t >= 500ms) queue->close();
  });
  EXPECT_TRUE(ended_by_itself);
  EXPECT_LT(clock.since_start(), 600ms);
}

TEST_F(CaptureLoopTest, StopBeforeStartReportsAndEnds) {
  controls->stop = true;
  EXPECT_TRUE(run(15, 10s));
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(report_ok);
  EXPECT_EQ(source->grabs(), 0u);
  EXPECT_FALSE(queue->is_open());
}

TEST_F(CaptureLoopTest, OpenFailureIsReported) {
  source->change([](FakeScreenState& s) { s.monitors.clear(); });
  EXPECT_TRUE(run(15, 10s));
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(report_ok);
}

TEST_F(CaptureLoopTest, QualityIsReadAtEveryEncode) {
  source->change([](FakeScreenState& s) {
    s.paint = [](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x * 37 + y * 91) * 0x010203); };
  });
  controls->quality = 90;
  run(1, 1s, [&](auto) { controls->quality = 20; });
  controls->stop = false;
  run(1, 3s);
  ASSERT_GE(frames.size(), 2u);
  // Same screen, so the repeat is the frame encoded at quality 90 and the first of the
  // second run is encoded at 20.
  EXPECT_GT(frames[0].jpeg.size(), frames[1].jpeg.size());
}

TEST_F(CaptureLoopTest, WatchedChangeIsCapturedWhenItHappens) {
  const std::vector<std::chrono::milliseconds> at = {500ms, 1234ms, 1250ms, 5000ms};
  watch_changes(at);
  run(15, 6s);
  // One capture at the start and one per change; the two close ones are one period apart.
  EXPECT_EQ(source->grabs(), 1u + at.size());
  std::vector<std::chrono::milliseconds> new_pictures;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].jpeg != frames[i - 1].jpeg) new_pictures.push_back(frames[i].at);
  }
  ASSERT_EQ(new_pictures.size(), at.size());
  EXPECT_EQ(new_pictures[0], 500ms + 66ms);  // captured at once, handed over after the round's pause
  EXPECT_EQ(new_pictures[1], 1234ms + 66ms);
  EXPECT_EQ(new_pictures[2], 1234ms + 2 * 66ms);  // not before the frame period allows
  EXPECT_EQ(new_pictures[3], 5000ms + 66ms);
}

TEST_F(CaptureLoopTest, WatchedLoopOffersTheLastPictureAgainWhenTheSenderDroppedIt) {
  watch_changes({500ms});
  bool asked = false;
  run(15, 1500ms, [&](std::chrono::milliseconds t) {
    if (t >= 700ms && !asked) {
      asked = true;
      controls->resend = true;  // the sender dropped the changed picture
    }
  });
  EXPECT_EQ(source->grabs(), 2u);  // offered again without a capture
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].jpeg, frames[1].jpeg);
  EXPECT_LE(frames[2].at, 700ms + change_wait_slice + 66ms);
}

TEST_F(CaptureLoopTest, WatchedChangesNeverOutpaceTheFrameRate) {
  std::uint32_t shade_now = 0;
  source->change([&](FakeScreenState& s) {
    s.paint = [&shade_now](std::int32_t, std::int32_t) { return shade_now; };
    s.wait_for_change = [&shade_now](std::chrono::milliseconds) {
      shade_now += 0x40;
      return true;
    };
  });
  run(15, 10s);
  EXPECT_EQ(source->grabs(), 152u);  // as many as the clock alone allows
}

TEST_F(CaptureLoopTest, WatchedDamageWithoutChangeSendsOnlyTheRepeats) {
  // Every wait reports damage, yet the picture stays the same: the JPEGs made beside the
  // fingerprints are thrown away and only the 2 s repeat goes out.
  source->change([](FakeScreenState& s) { s.wait_for_change = [](std::chrono::milliseconds) { return true; }; });
  run(15, 10s);
  EXPECT_EQ(source->grabs(), 152u - 4u);  // every round but the four that only repeat
  ASSERT_GE(frames.size(), 5u);
  EXPECT_LE(frames.size(), 6u);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].at - frames[i - 1].at, 2000ms);
    EXPECT_EQ(frames[i].jpeg, frames[0].jpeg);
  }
}

TEST_F(CaptureLoopTest, WatchedLoopRetargetsAndEndsWhileWaiting) {
  watch_changes({});
  JpegDecoder decoder;
  const bool ended_by_itself = run(15, 60s, [&](std::chrono::milliseconds t) {
    if (t >= 1000ms && t < 1100ms) (void)handle_screen_choice(*selection, R"({"t":"sel","i":1})");
    if (t >= 1500ms) queue->close();
  });
  EXPECT_TRUE(ended_by_itself);
  EXPECT_LT(clock.since_start(), 1500ms + change_wait_slice + 66ms);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_LE(frames[1].at, 1000ms + change_wait_slice + 66ms);
  auto right = decoder.decode(frames[1].jpeg, PixelOrder::rgba);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->width, 64u);
}

TEST(StartCaptureThread, GivesTheQueueOrTheError) {
  auto source = std::make_shared<FakeScreenSource>(
      FakeScreenState{.monitors = {fake_monitor("only", 0, 0, 32, 16, true)}});
  auto selection = new_screen_selection(source);
  auto controls = std::make_shared<VideoControls>();
  auto queue = start_capture_thread(15, 1920, controls, selection);
  ASSERT_TRUE(queue) << queue.error().text();
  std::optional<JpegBytes> frame;
  for (int i = 0; i < 500 && !frame; ++i) {
    frame = (*queue)->try_take();
    if (!frame) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(frame);
  controls->stop = true;
  (*queue)->close();

  source->change([](FakeScreenState& s) { s.open_error = "no se pudo abrir la pantalla X \":99\""; });
  auto failed = start_capture_thread(15, 1920, std::make_shared<VideoControls>(), selection);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no se pudo abrir la pantalla X \":99\"");

  source->change([](FakeScreenState& s) {
    s.open_error.reset();
    s.open_delay = 1000ms;
  });
  auto late = start_capture_thread(15, 1920, std::make_shared<VideoControls>(), selection, 100ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "la captura de pantalla no arrancó a tiempo");
}

TEST(FrameQueue, HoldsTwoAndWakesATakerOnClose) {
  asio::io_context io;
  auto queue = std::make_shared<FrameQueue>();
  EXPECT_TRUE(queue->try_put({1}));
  EXPECT_TRUE(queue->try_put({2}));
  EXPECT_FALSE(queue->try_put({3}));
  std::vector<std::optional<JpegBytes>> taken;
  asio::co_spawn(io, [&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      taken.push_back(co_await queue->take());
    }
  }, asio::detached);
  io.poll();  // runs until the third take() parks: nothing else is ready then
  ASSERT_EQ(taken.size(), 2u);
  std::thread closer([&] { queue->close(); });
  closer.join();
  io.restart();
  io.run_for(1s);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], JpegBytes{1});
  EXPECT_EQ(taken[1], JpegBytes{2});
  EXPECT_EQ(taken[2], std::nullopt);
  EXPECT_FALSE(queue->try_put({4}));
}

TEST(FrameQueue, PutFromAnotherThreadWakesTheTaker) {
  asio::io_context io;
  auto queue = std::make_shared<FrameQueue>();
  std::optional<JpegBytes> taken;
  asio::co_spawn(io, [&]() -> awaitable<void> { taken = co_await queue->take(); }, asio::detached);
  io.poll();  // the take() parks
  EXPECT_FALSE(taken);
  std::thread producer([&] { EXPECT_TRUE(queue->try_put({7})); });
  producer.join();
  io.restart();
  io.run_for(1s);
  EXPECT_EQ(taken, JpegBytes{7});
}

TEST(FrameQueue, CancelledTakeLeavesTheQueueUsable) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  auto queue = std::make_shared<FrameQueue>();
  std::size_t winner = 99;
  std::optional<JpegBytes> later;
  asio::co_spawn(io, [&]() -> awaitable<void> {
    asio::steady_timer timer(io, 20ms);
    auto first = co_await (queue->take() || timer.async_wait(use_awaitable));
    winner = first.index();
    EXPECT_TRUE(queue->try_put({5}));
    later = co_await queue->take();
  }, asio::detached);
  io.run_for(1s);
  EXPECT_EQ(winner, 1u);
  EXPECT_EQ(later, JpegBytes{5});
}

TEST(FrameQueue, FramesQueuedBeforeCloseCanStillBeTaken) {
  FrameQueue queue;
  EXPECT_TRUE(queue.try_put({1}));
  queue.close();
  EXPECT_FALSE(queue.is_open());
  EXPECT_EQ(queue.try_take(), JpegBytes{1});
  EXPECT_EQ(queue.try_take(), std::nullopt);
}

}  // namespace
}  // namespace tervol::remote
