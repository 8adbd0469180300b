#include "core/queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tervol;
using core::Overflow;

std::size_t text_size(const std::string& text) { return text.size(); }

TEST(Queue, OverflowPolicies) {
  struct Row {
    const char* name;
    Overflow policy;
    std::size_t items;
    std::size_t bytes;  // 0: no byte limit
    std::vector<std::string> sent;
    std::vector<bool> accepted;
    std::vector<std::string> received;
    bool overflowed;
  };
  const Row rows[] = {
      {"room for all", Overflow::reject, 3, 0, {"a", "b", "c"}, {true, true, true}, {"a", "b", "c"}, false},
      {"reject by count", Overflow::reject, 2, 0, {"a", "b", "c"}, {true, true, false}, {"a", "b"}, false},
      {"drop oldest by count", Overflow::drop_oldest, 2, 0, {"a", "b", "c", "d"}, {true, true, true, true},
       {"c", "d"}, false},
      {"close by count", Overflow::close, 2, 0, {"a", "b", "c", "d"}, {true, true, false, false}, {}, true},
      {"reject by bytes", Overflow::reject, 10, 5, {"aa", "bbb", "c"}, {true, true, false}, {"aa", "bbb"}, false},
      {"bytes up to the limit fit", Overflow::reject, 10, 5, {"aa", "bbb"}, {true, true}, {"aa", "bbb"}, false},
      {"drop oldest by bytes", Overflow::drop_oldest, 10, 5, {"aa", "bbb", "cccc"}, {true, true, true},
       {"cccc"}, false},
      {"close by bytes", Overflow::close, 10, 5, {"aa", "bbb", "c", "d"}, {true, true, false, false}, {}, true},
      {"reject: never fits", Overflow::reject, 10, 5, {"aa", "cccccc", "b"}, {true, false, true}, {"aa", "b"},
       false},
      {"drop oldest: never fits, queue kept", Overflow::drop_oldest, 10, 5, {"aa", "cccccc"}, {true, false},
       {"aa"}, false},
      {"close: never fits", Overflow::close, 10, 5, {"aa", "cccccc", "b"}, {true, false, false}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = core::make_queue<std::string>(
        {.items = row.items, .bytes = row.bytes, .size_of = row.bytes ? &text_size : nullptr}, row.policy);
    int overflow_calls = 0;
    rx.on_overflow([&] { ++overflow_calls; });
    std::vector<bool> accepted;
    for (const auto& item : row.sent) accepted.push_back(tx.send(item));
    EXPECT_EQ(accepted, row.accepted);

    const auto load = tx.load();
    EXPECT_EQ(load.overflowed, row.overflowed);
    EXPECT_EQ(overflow_calls, row.overflowed ? 1 : 0);
    EXPECT_LE(load.most_items, row.items);
    if (row.bytes) {
      EXPECT_LE(load.most_bytes, row.bytes);
    }
    EXPECT_EQ(load.items, row.received.size());

    std::vector<std::string> received;
    while (auto item = rx.try_recv()) received.push_back(*item);
    EXPECT_EQ(received, row.received);
    EXPECT_EQ(tx.load().items, 0u);
    EXPECT_EQ(tx.load().bytes, 0u);
  }
}

TEST(Queue, TakingMakesRoom) {
  auto [tx, rx] = core::make_queue<int>({.items = 1}, Overflow::reject);
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1));
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.try_recv(), std::optional<int>(3));
  EXPECT_EQ(tx.load().most_items, 1u);
}

TEST(Queue, CapacityMustHoldSomething) {
  EXPECT_THROW((void)core::make_queue<int>({.items = 0}, Overflow::reject), std::invalid_argument);
  EXPECT_THROW((void)core::make_queue<std::string>({.items = 1, .bytes = 8}, Overflow::reject),
               std::invalid_argument);
}

TEST(Queue, OverflowEndsTheWaitingReceiverAndCallsItsHandlerOnce) {
  asio::io_context io;
  auto [tx, rx] = core::make_queue<int>({.items = 1}, Overflow::close);
  int calls = 0;
  rx.on_overflow([&] { ++calls; });
  auto keep = tx;  // a sender is left: the end comes from the overflow alone
  std::vector<std::optional<int>> got;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        for (int i = 0; i < 10; ++i) {
          auto item = co_await rx.recv();
          got.push_back(item);
          if (!item) break;
        }
        ended = true;
      },
      asio::detached);
  EXPECT_TRUE(tx.send(1));
  io.poll();
  EXPECT_TRUE(tx.send(2));
  EXPECT_FALSE(tx.send(3));  // overflows: 2 is dropped with it
  EXPECT_FALSE(keep.send(4));
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, std::nullopt}));
  EXPECT_EQ(calls, 1);

  // A handler set after the overflow runs at once.
  int late = 0;
  rx.on_overflow([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Queue, DefaultSenderSendsNowhere) {
  core::QueueSender<int> nowhere;
  EXPECT_FALSE(nowhere.send(1));
  EXPECT_EQ(nowhere.load().items, 0u);
}

}  // namespace
