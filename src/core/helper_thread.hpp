#pragma once
// One persistent thread that runs one job at a time for the thread that owns it, so per-frame
// work can run beside the owner's own without a thread per frame. The thread starts with the
// first job, sleeps between jobs, and is joined when its owner destroys it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tervol::core {

class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Hands `job` to the thread. Where the system refuses a thread the job runs at once on the
  // caller's, so it runs either way. One job at a time: `wait` for it before the next. The job
  // must not throw.
  void start(std::function<void()> job);

  // Until the started job (if any) has finished; its writes are then visible to the caller.
  void wait();

  // Whether the thread is running, for callers that keep still work free of threads.
  [[nodiscard]] bool started() const { return thread_.joinable(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> job_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// Waits for the helpers' jobs when it goes out of scope, even by an exception, so that no job
// outlives the caller's stack it works on.
class HelperJobs {
 public:
  HelperJobs() = default;
  ~HelperJobs() { wait(); }
  HelperJobs(const HelperJobs&) = delete;
  HelperJobs& operator=(const HelperJobs&) = delete;

  void start(HelperThread& helper, std::function<void()> job) {
    started_.push_back(&helper);  // first: a job must never run untracked
    helper.start(std::move(job));
  }

  void wait() {
    for (HelperThread* helper : started_) helper->wait();
    started_.clear();
  }

 private:
  std::vector<HelperThread*> started_;
};

}  // namespace tervol::core
