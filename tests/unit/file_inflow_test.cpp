// The "file" channel's receive queue over an in-process channel pair: a loop that does not take
// pauses the channel at the queue's size, so the sender's data waits on its side, and taking
// resumes it; every message arrives once and in order.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "remote/files/file_inflow.hpp"
#include "fakes/loopback_channel.hpp"
#include "support/eventually.hpp"

namespace tervol::remote {
namespace {

constexpr std::size_t inflow_message_bytes = 1000;

std::string inflow_message(std::size_t index) {
  std::string message = std::to_string(index) + ":";
  message.resize(inflow_message_bytes, static_cast<char>('a' + index % 26));
  return message;
}

// Takes `count` items on `io`, appending their payloads to `taken`.
void take_items(asio::io_context& io, FileInflowReceiver& received, std::size_t count, std::vector<std::string>& taken) {
  asio::co_spawn(
      io,
      [&received, count, &taken]() -> awaitable<void> {
        for (std::size_t i = 0; i < count; ++i) {
          auto item = co_await received.take();
          if (!item || !*item) co_return;
          taken.push_back((*item)->data);
        }
      },
      asio::detached);
  io.restart();
  io.run_for(std::chrono::seconds(10));
}

TEST(FileInflow, AFullQueuePausesTheChannelAndTakingResumesIt) {
  auto pair = rtc::make_loopback_pair("file");
  auto [items, received] = make_file_inflow(pair.second);
  pair.second->on_message([items](rtc::ChannelMessage message) { items.put(std::move(message)); });

  constexpr std::size_t count = 200;
  for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(pair.first->send_text(inflow_message(i)).ok());

  // Nobody takes: the queue fills to its size and the rest waits at the sender.
  const std::uint64_t held_back = (count - file_receive_queue_items) * inflow_message_bytes;
  ASSERT_TRUE(test::wait_until([&] { return pair.first->buffered_amount() == held_back; }));
  ASSERT_TRUE(pair.control.wait_handlers_done());
  EXPECT_EQ(pair.first->buffered_amount(), held_back);
  EXPECT_EQ(received.pauses(), 1u);

  // Down to the low mark the channel stays paused; one more and it resumes.
  asio::io_context io;
  std::vector<std::string> taken;
  take_items(io, received, file_receive_queue_items - file_receive_resume_items - 1, taken);
  ASSERT_TRUE(pair.control.wait_handlers_done());
  EXPECT_EQ(pair.first->buffered_amount(), held_back);
  take_items(io, received, 1, taken);
  ASSERT_TRUE(test::wait_until([&] { return pair.first->buffered_amount() < held_back; }));
  // Nobody takes again: what the sender held back refills the queue, and it pauses once more.
  ASSERT_TRUE(test::wait_until([&] { return received.pauses() == 2; }));

  take_items(io, received, count - taken.size(), taken);
  ASSERT_EQ(taken.size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(taken[i], inflow_message(i)) << i;
  EXPECT_EQ(pair.first->buffered_amount(), 0u);
  pair.control.close();
  ASSERT_TRUE(pair.control.wait_handlers_done());
}

TEST(FileInflow, TheCloseNoticeEndsTheQueueEvenWhilePaused) {
  auto pair = rtc::make_loopback_pair("file");
  auto [items, received] = make_file_inflow(pair.second);
  pair.second->on_message([items](rtc::ChannelMessage message) { items.put(std::move(message)); });
  pair.second->on_close([items] { items.put(std::nullopt); });
  for (std::size_t i = 0; i < 2 * file_receive_queue_items; ++i) {
    ASSERT_TRUE(pair.first->send_text(inflow_message(i)).ok());
  }
  ASSERT_TRUE(test::wait_until([&] { return received.pauses() == 1; }));
  pair.first->close();
  ASSERT_TRUE(pair.control.wait_handlers_done());

  asio::io_context io;
  std::vector<std::string> taken;
  bool closed = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        for (;;) {
          auto item = co_await received.take();
          if (!item) co_return;
          if (!*item) {
            closed = true;
            co_return;
          }
          taken.push_back((*item)->data);
        }
      },
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(closed);
  EXPECT_EQ(taken.size(), file_receive_queue_items);
}

}  // namespace
}  // namespace tervol::remote
