#include "core/helper_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tervol::core {
namespace {

TEST(HelperThread, StartsWithTheFirstJobAndRunsEachBesideItsOwner) {
  HelperThread helper;
  EXPECT_FALSE(helper.started());
  helper.wait();  // nothing started: returns at once
  std::thread::id ran_on;
  int runs = 0;
  for (int i = 0; i < 3; ++i) {
    helper.start([&] {
      ran_on = std::this_thread::get_id();
      ++runs;
    });
    helper.wait();
    EXPECT_NE(ran_on, std::this_thread::get_id());
  }
  EXPECT_TRUE(helper.started());
  EXPECT_EQ(runs, 3);
}

TEST(HelperThread, OwnerWorksWhileTheJobRuns) {
  HelperThread helper;
  std::atomic<bool> owner_done{false};
  bool job_saw_owner = false;
  // The job waits (bounded) for the owner's own work, which happens only after start returned.
  helper.start([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!owner_done.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    job_saw_owner = owner_done.load();
  });
  owner_done = true;
  helper.wait();
  EXPECT_TRUE(job_saw_owner);
}

TEST(HelperThread, EndsWithoutAJobInFlight) {
  for (int i = 0; i < 20; ++i) {
    HelperThread helper;
    helper.start([] {});
    helper.wait();
  }  // each destructor joins a sleeping thread
}

TEST(HelperJobs, WaitsForEveryJobItStartedWhenItGoes) {
  HelperThread first, second;
  std::atomic<int> finished{0};
  {
    HelperJobs jobs;
    for (HelperThread* helper : {&first, &second}) {
      jobs.start(*helper, [&finished] {
        std::this_thread::yield();
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace tervol::core
