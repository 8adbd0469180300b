#include "core/workers.hpp"

#include <atomic>
#include <iterator>
#include <thread>
#include <utility>

namespace tervol::core {

struct Workers::Thread {
  std::atomic<bool> finished{false};  // the body and everything it held are gone
  std::jthread thread;
};

Workers::Workers() = default;

Workers::~Workers() { shut_down(); }

void Workers::start(Body body) {
  std::list<Thread> finished;  // joined after the lock is released
  std::unique_lock lock(mutex_);
  if (shut_down_) {
    lock.unlock();
    std::stop_source stopped;
    stopped.request_stop();
    body(stopped.get_token());
    return;
  }
  // Threads that have ended are joined here, so a long run does not pile them up.
  for (auto it = threads_.begin(); it != threads_.end();) {
    const auto next = std::next(it);
    if (it->finished.load()) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  Thread& slot = threads_.emplace_back();
  try {
    slot.thread = std::jthread([&slot, body = std::move(body)](std::stop_token stop) mutable {
      {
        Body run = std::move(body);
        run(std::move(stop));
      }
      slot.finished = true;
    });
  } catch (...) {
    threads_.pop_back();
    throw;
  }
  lock.unlock();
}

void Workers::shut_down() {
  std::list<Thread> running;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    running.swap(threads_);
  }
  for (auto& t : running) t.thread.request_stop();
  running.clear();  // each jthread joins as it goes
}

Workers& Workers::process() {
  static auto* workers = new Workers();
  return *workers;
}

}  // namespace tervol::core
