#include "viewer/local_viewer.hpp"
#include "viewer/viewer_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tervol::viewer {
namespace {

using namespace std::chrono_literals;

// Runs `task` on a fresh io_context until it ends (at most 20 s).
template <class F>
void run_task(F make_task) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, make_task(), [&](std::exception_ptr) { finished = true; });
  io.run_for(20s);
  ASSERT_TRUE(finished);
}

struct Viewer {
  ViewerContext context;
  core::WatchSender<JpegFrame> frames;
  core::QueueReceiver<std::string> inputs;
};

Viewer make_viewer() {
  auto [frame_sender, frame_receiver] = core::make_watch<JpegFrame>(nullptr);
  auto [input_sender, input_receiver] = make_input_queue();
  return Viewer{ViewerContext{std::string(32, 'a'), frame_receiver, std::move(input_sender), nullptr},
                std::move(frame_sender), std::move(input_receiver)};
}

TEST(LocalViewer, BindAddresses) {
  struct Case {
    std::string address;
    std::optional<std::string> error;  // nothing: it binds
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:0", std::nullopt},
      {"localhost:0", std::nullopt},
      {"", "dirección sin puerto «»"},
      {"127.0.0.1", "dirección sin puerto «127.0.0.1»"},
      {"127.0.0.1:", "puerto inválido «»"},
      {"127.0.0.1:65536", "puerto inválido «65536»"},
      {"127.0.0.1:+80", "puerto inválido «+80»"},
  };
  for (const auto& c : cases) {
    run_task([&]() -> awaitable<void> {
      auto listener = co_await bind_local_viewer(c.address);
      EXPECT_EQ(listener.ok(), !c.error) << c.address;
      if (c.error && !listener) {
        EXPECT_EQ(listener.error().text(), *c.error) << c.address;
      }
    });
  }
}

TEST(LocalViewer, PortInUseIsReportedAndClosesTheInputQueue) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());

  Viewer viewer = make_viewer();
  std::optional<std::string> first_input = "not read";
  testing::internal::CaptureStderr();
  run_task([&]() -> awaitable<void> {
    co_await run_local_viewer(address, std::move(viewer.context));
    first_input = co_await viewer.inputs.recv();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[!] visor: Address already in use\n");
  EXPECT_EQ(first_input, std::nullopt);  // the viewer held the only sender
}

TEST(LocalViewer, InputQueueIsBoundedInBatchesAndBytes) {
  {
    auto [sender, receiver] = make_input_queue();
    const std::string largest(viewer_input_limit, 'x');
    std::size_t taken = 0;
    while (taken < 100 && sender.send(largest)) ++taken;
    EXPECT_EQ(taken, viewer_input_queue_bytes / viewer_input_limit);
  }
  {
    auto [sender, receiver] = make_input_queue();
    std::size_t taken = 0;
    while (taken < 1000 && sender.send("[]")) ++taken;
    EXPECT_EQ(taken, viewer_input_queue_items);
  }
}

}  // namespace
}  // namespace tervol::viewer
