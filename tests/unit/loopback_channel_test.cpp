#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/loopback_channel.hpp"
#include "support/eventually.hpp"
using namespace std::chrono_literals;

namespace rtc = tervol::rtc;
namespace {

using tervol::test::wait_until;

struct Inbox {
  std::mutex mu;
  std::vector<rtc::ChannelMessage> messages;
  void add(rtc::ChannelMessage m) {
    std::lock_guard lock(mu);
    messages.push_back(std::move(m));
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return messages.size();
  }
};

}  // namespace

TEST(LoopbackChannel, open_is_reported_once_and_at_once_when_late) {
  auto pair = rtc::make_loopback_pair("screens", false);
  EXPECT_EQ(pair.first->label(), "screens");
  EXPECT_EQ(pair.first->ready_state(), rtc::ReadyState::connecting);
  std::atomic<int> early{0};
  std::atomic<bool> open_seen_in_handler{false};
  pair.first->on_open([&] {
    ++early;
    open_seen_in_handler = pair.first->ready_state() == rtc::ReadyState::open;
  });
  pair.control.open();
  pair.control.open();
  ASSERT_TRUE(wait_until([&] { return early == 1; }));
  EXPECT_TRUE(open_seen_in_handler);

  // Installed while already open (the answering side's case): called at once. The second end's
  // open goes out after the first end's handler has run, so wait for it first.
  ASSERT_TRUE(pair.control.wait_handlers_done());
  std::atomic<int> late{0};
  pair.second->on_open([&] { ++late; });
  EXPECT_EQ(late, 1);
  ASSERT_TRUE(pair.control.wait_handlers_done());
  EXPECT_EQ(early, 1);
}

TEST(LoopbackChannel, messages_cross_both_ways_in_order) {
  auto pair = rtc::make_loopback_pair("file");
  Inbox at_first, at_second;
  pair.first->on_message([&](rtc::ChannelMessage m) { at_first.add(std::move(m)); });
  pair.second->on_message([&](rtc::ChannelMessage m) { at_second.add(std::move(m)); });
  ASSERT_TRUE(wait_until([&] { return pair.first->ready_state() == rtc::ReadyState::open; }));

  constexpr int count = 200;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(pair.first->send_text("t" + std::to_string(i)).ok());
    ASSERT_TRUE(pair.second->send_binary(std::string(static_cast<std::size_t>(i), 'b')).ok());
  }
  ASSERT_TRUE(pair.control.wait_delivered());
  ASSERT_EQ(at_second.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(at_first.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_FALSE(at_second.messages[i].binary);
    EXPECT_EQ(at_second.messages[i].data, "t" + std::to_string(i));
    EXPECT_TRUE(at_first.messages[i].binary);
    EXPECT_EQ(at_first.messages[i].data.size(), static_cast<std::size_t>(i));
  }
}

TEST(LoopbackChannel, messages_before_a_handler_are_kept_for_it) {
  auto pair = rtc::make_loopback_pair("input");
  ASSERT_TRUE(wait_until([&] { return pair.first->ready_state() == rtc::ReadyState::open; }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair.first->send_text(std::to_string(i)).ok());
  ASSERT_TRUE(pair.control.wait_delivered());
  Inbox inbox;
  pair.second->on_message([&](rtc::ChannelMessage m) { inbox.add(std::move(m)); });
  ASSERT_TRUE(pair.first->send_text("5").ok());
  ASSERT_TRUE(wait_until([&] { return inbox.size() == 6; }));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inbox.messages[i].data, std::to_string(i));
}

TEST(LoopbackChannel, refuses_what_the_real_channel_refuses) {
  auto closed_for_now = rtc::make_loopback_pair("clip", false);
  EXPECT_FALSE(closed_for_now.first->send_text("x").ok());

  auto pair = rtc::make_loopback_pair("clip");
  ASSERT_TRUE(wait_until([&] { return pair.first->ready_state() == rtc::ReadyState::open; }));
  struct Row {
    std::size_t size;
    bool accepted;
  };
  for (const Row row : {Row{0, true}, Row{65536, true}, Row{65537, false}}) {
    EXPECT_EQ(pair.first->send_binary(std::string(row.size, 'x')).ok(), row.accepted) << row.size;
    EXPECT_EQ(pair.first->send_text(std::string(row.size, 'x')).ok(), row.accepted) << row.size;
    EXPECT_EQ(pair.first->send_binary_owned(std::vector<std::uint8_t>(row.size, 1)).ok(), row.accepted) << row.size;
  }
}

TEST(LoopbackChannel, buffered_amount_and_low_threshold) {
  auto pair = rtc::make_loopback_pair("video");
  ASSERT_TRUE(wait_until([&] { return pair.first->ready_state() == rtc::ReadyState::open; }));
  std::atomic<int> lows{0};
  pair.first->set_buffered_amount_low_threshold(2000);
  pair.first->on_buffered_amount_low([&] { ++lows; });
  pair.control.set_paused(true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pair.first->send_binary(std::string(1000, 'v')).ok());
  EXPECT_EQ(pair.first->buffered_amount(), 10000u);
  EXPECT_EQ(pair.second->buffered_amount(), 0u);
  pair.control.set_paused(false);
  ASSERT_TRUE(pair.control.wait_delivered());
  EXPECT_EQ(pair.first->buffered_amount(), 0u);
  EXPECT_EQ(lows, 1);  // crossing down to 2000 happens once
}

TEST(LoopbackChannel, close_reaches_both_ends_once_and_releases_handlers) {
  auto pair = rtc::make_loopback_pair("file");
  ASSERT_TRUE(wait_until([&] { return pair.first->ready_state() == rtc::ReadyState::open; }));
  std::atomic<int> closes_first{0}, closes_second{0};
  // A handler that holds its own channel: the close must break the cycle.
  std::weak_ptr<rtc::DataChannel> watched = pair.second;
  pair.second->on_message([keep = pair.second](rtc::ChannelMessage) {});
  pair.first->on_close([&] { ++closes_first; });
  pair.second->on_close([&] { ++closes_second; });

  pair.first->close();
  pair.first->close();
  pair.second->close();
  ASSERT_TRUE(wait_until([&] { return closes_first == 1 && closes_second == 1; }));
  EXPECT_EQ(pair.first->ready_state(), rtc::ReadyState::closed);
  EXPECT_FALSE(pair.second->send_text("late").ok());

  int late_close = 0;
  pair.first->on_close([&] { ++late_close; });
  EXPECT_EQ(late_close, 1);

  pair.second.reset();
  EXPECT_TRUE(watched.expired());
  ASSERT_TRUE(pair.control.wait_handlers_done());
  EXPECT_EQ(closes_first, 1);
  EXPECT_EQ(closes_second, 1);
}
