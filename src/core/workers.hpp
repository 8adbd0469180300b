#pragma once
// Threads of the program's own beside the runtime's (capture, input injection, peer teardown).
// Each is owned here: asked to stop and joined when the runtime shuts down, before the
// io_context they post to is destroyed. The full list of threads is in core/runtime.hpp.

#include <functional>
#include <list>
#include <mutex>
#include <stop_token>

namespace tervol::core {

class Workers {
 public:
  using Body = std::function<void(std::stop_token)>;

  Workers();
  ~Workers();  // shut_down()
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `body` on a thread of its own. A body must end soon once its token is asked to stop,
  // and must not throw. After shut_down() nothing may outlive the caller any more: the body
  // then runs at once on the calling thread, its token already asked to stop. Throws
  // std::system_error when the system refuses a thread.
  void start(Body body);

  // Asks every thread to stop and joins them all. Idempotent. Never from one of these threads
  // (a thread cannot join itself).
  void shut_down();

  // The process's workers, shut down by the runtime at its end. Never destroyed: a process
  // without a runtime (the unit tests) lets its last workers end with it.
  static Workers& process();

 private:
  struct Thread;

  std::mutex mutex_;
  std::list<Thread> threads_;
  bool shut_down_ = false;
};

}  // namespace tervol::core
