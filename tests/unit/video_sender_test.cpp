#include "remote/video/video_sender.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_screen_source.hpp"
#include "fakes/fake_video_channel.hpp"
#include "remote/video/jpeg_decoder.hpp"
#include "remote/video/video_chunk.hpp"
#include "support/eventually.hpp"

namespace tervol::remote {
namespace {

using namespace std::chrono_literals;
using test::fake_monitor;
using test::FakeScreenSource;
using test::FakeScreenState;
using test::FakeVideoChannel;

std::uint32_t frame_number_of(const std::vector<std::uint8_t>& chunk) {
  return std::uint32_t{chunk[0]} << 24 | std::uint32_t{chunk[1]} << 16 | std::uint32_t{chunk[2]} << 8 | chunk[3];
}

// One sender on an io_context driven by the test, over a small fake screen whose colour the
// test can change, capturing at 30 fps. The sender's clock stands still unless a test moves it.
class VideoSenderTest : public ::testing::Test {
 protected:
  VideoSenderTest() {
    source = std::make_shared<FakeScreenSource>(FakeScreenState{
        .monitors = {fake_monitor("only", 0, 0, 64, 48, true)},
        .paint = [this](std::int32_t x, std::int32_t) { return shade.load() + static_cast<std::uint32_t>(x); }});
    selection = new_screen_selection(source);
    channel = std::make_shared<FakeVideoChannel>();
  }

  void start() {
    asio::co_spawn(*io, run_video_sender(channel, selection, settings, clock), [this](std::exception_ptr e) {
      ended = true;
      escaped = e != nullptr;
    });
  }

  // Drives the io_context until `done()` or 10 s; returns done().
  template <class F>
  bool drive_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io->run_for(10ms);
      shade += 0x010101;
    }
    return done();
  }

  // The capture thread has ended: it started, and its grabber is gone with it.
  bool capture_stopped() {
    return source->grabs() > 0 && test::wait_until([&] { return source->live_grabbers() == 0; });
  }

  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
  const VideoSettings settings{.fps = 30};
  std::atomic<std::uint32_t> shade{0x102030};
  std::shared_ptr<FakeScreenSource> source;
  std::shared_ptr<ScreenSelection> selection;
  std::shared_ptr<FakeVideoChannel> channel;
  // Read by the sender on `io`, which only the test's thread runs.
  DrainWatch::Clock::time_point now = DrainWatch::Clock::time_point{} + 1h;
  int clock_reads = 0;
  VideoClock clock = [this] {
    ++clock_reads;
    return now;
  };
  bool ended = false;
  bool escaped = false;
};

TEST_F(VideoSenderTest, SendsNumberedFramesUntilTheChannelCloses) {
  ::testing::internal::CaptureStdout();
  start();
  ASSERT_TRUE(drive_until([&] { return channel->sent().size() >= 3; }));
  channel->open = false;
  ASSERT_TRUE(drive_until([&] { return ended; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(escaped);
  EXPECT_EQ(out, "[video] compartiendo pantalla (30 fps máx., ancho máx. 1920px)\n[video] transmisión detenida\n");

  FrameAssembler assembler;
  JpegDecoder decoder;
  std::uint32_t expected_number = 0;
  for (const auto& chunk : channel->sent()) {
    EXPECT_EQ(frame_number_of(chunk), expected_number);
    auto jpeg = reassemble_chunk(assembler, chunk);
    ASSERT_TRUE(jpeg);  // 64 × 48 pictures fit in one chunk
    auto image = decoder.decode(*jpeg, PixelOrder::rgba);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64u);
    ++expected_number;
  }
  EXPECT_TRUE(capture_stopped());
}

TEST_F(VideoSenderTest, BackPressureDropsFramesWithoutNumbers) {
  channel->buffered = 600000;
  start();
  ASSERT_TRUE(drive_until([&] { return source->grabs() >= 8; }));
  EXPECT_TRUE(channel->sent().empty());
  channel->buffered = 0;
  ASSERT_TRUE(drive_until([&] { return !channel->sent().empty(); }));
  EXPECT_EQ(frame_number_of(channel->sent().front()), 0u);
  channel->open = false;
  ASSERT_TRUE(drive_until([&] { return ended; }));
}

TEST_F(VideoSenderTest, AChannelThatDoesNotDrainEndsTheStream) {
  channel->buffered = 600000;
  ::testing::internal::CaptureStdout();
  start();
  ASSERT_TRUE(drive_until([&] { return clock_reads >= 1; }));
  now += DrainWatch::limit - 1ms;
  const int reads = clock_reads;
  ASSERT_TRUE(drive_until([&] { return clock_reads > reads; }));
  EXPECT_FALSE(ended);  // stuck, but not yet for the limit
  now += 1ms;
  ASSERT_TRUE(drive_until([&] { return ended; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[video] transmisión detenida\n"), std::string::npos);
  EXPECT_TRUE(channel->sent().empty());
  EXPECT_TRUE(capture_stopped());
}

TEST(DrainWatch, StallsOnlyWhenNothingDrainsForTheLimit) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, std::uint64_t>> looks;  // (ms, buffered)
    bool stalled;  // at the last look
  };
  const std::vector<Row> rows = {
      {"empty all along", {{0, 0}, {5000, 0}}, false},
      {"stuck, not yet long", {{0, 600000}, {2999, 600000}}, false},
      {"stuck for the limit", {{0, 600000}, {3000, 600000}}, true},
      {"growing counts as stuck", {{0, 100}, {1000, 200000}, {3000, 400000}}, true},
      {"draining resets the count", {{0, 600000}, {2000, 500000}, {4000, 500000}}, false},
      {"emptied resets the count", {{0, 600000}, {2000, 0}, {3000, 700000}, {4500, 700000}}, false},
  };
  const auto start = DrainWatch::Clock::time_point{} + 1h;
  for (const Row& row : rows) {
    DrainWatch watch;
    bool stalled = false;
    for (const auto& [ms, buffered] : row.looks) {
      stalled = watch.stalled(buffered, start + std::chrono::milliseconds(ms));
    }
    EXPECT_EQ(stalled, row.stalled) << row.name;
  }
}

TEST_F(VideoSenderTest, SendFailureEndsTheStream) {
  channel->refuse_sends = true;
  ::testing::internal::CaptureStdout();
  start();
  ASSERT_TRUE(drive_until([&] { return ended; }));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[video] transmisión detenida\n"), std::string::npos);
  EXPECT_TRUE(capture_stopped());
}

TEST_F(VideoSenderTest, CaptureThatCannotStartIsReportedOnce) {
  source->change([](FakeScreenState& s) { s.monitors.clear(); });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> told;
  CaptureFailure tell = [&told](const std::string& text) { told.push_back(text); };
  asio::co_spawn(*io, run_video_sender(channel, selection, settings, clock, std::move(tell)),
                 [this](std::exception_ptr e) {
                   ended = true;
                   escaped = e != nullptr;
                 });
  ASSERT_TRUE(drive_until([&] { return ended; }));
  EXPECT_EQ(told, std::vector<std::string>{"No se puede capturar la pantalla: no hay monitores"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "[!] No se puede capturar la pantalla: no hay monitores\n");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(channel->sent().empty());
}

TEST_F(VideoSenderTest, CancelledSenderStopsTheCapture) {
  asio::cancellation_signal cancel;
  asio::co_spawn(*io, run_video_sender(channel, selection, settings, clock),
                 asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e) {
                   ended = true;
                   escaped = e != nullptr;
                 }));
  ASSERT_TRUE(drive_until([&] { return !channel->sent().empty(); }));
  ::testing::internal::CaptureStdout();
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(drive_until([&] { return ended; }));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[video] transmisión detenida\n");
  EXPECT_FALSE(escaped);
  EXPECT_TRUE(capture_stopped());
}

}  // namespace
}  // namespace tervol::remote
