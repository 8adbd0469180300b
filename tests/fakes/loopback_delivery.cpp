#include "fakes/loopback_delivery.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tervol::rtc {
namespace {

class DeliveryThread {
 public:
  static DeliveryThread& instance() {
    // Never destroyed: loopback objects may still post while the process exits.
    static auto* thread = new DeliveryThread();
    return *thread;
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  DeliveryThread() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

void post_loopback_delivery(std::function<void()> task) {
  DeliveryThread::instance().post(std::move(task));
}

}  // namespace tervol::rtc
