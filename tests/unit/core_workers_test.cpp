// The owner of the program's own threads: every one asked to stop and joined at shutdown, and
// nothing started after it outlives its caller.

#include "core/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tervol::core {
namespace {

TEST(Workers, ShutDownStopsAndJoinsEveryThread) {
  Workers workers;
  std::atomic<int> ended{0};
  std::atomic<int> ended_by_stop{0};
  for (int i = 0; i < 3; ++i) {
    workers.start([&](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      if (stop.stop_requested()) ++ended_by_stop;
      ++ended;
    });
  }
  workers.start([&](std::stop_token) { ++ended; });  // ends by itself
  workers.shut_down();
  EXPECT_EQ(ended, 4);
  EXPECT_EQ(ended_by_stop, 3);
  workers.shut_down();  // again: nothing left
}

TEST(Workers, AfterShutDownABodyRunsOnTheCallerAlreadyStopped) {
  Workers workers;
  workers.shut_down();
  std::thread::id ran_on;
  bool stopped = false;
  workers.start([&](std::stop_token stop) {
    ran_on = std::this_thread::get_id();
    stopped = stop.stop_requested();
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(stopped);
}

TEST(Workers, AThreadMayStartAnother) {
  Workers workers;
  std::atomic<bool> inner_ran{false};
  workers.start([&](std::stop_token) {
    workers.start([&](std::stop_token) { inner_ran = true; });
  });
  workers.shut_down();
  EXPECT_TRUE(inner_ran);
}

}  // namespace
}  // namespace tervol::core
