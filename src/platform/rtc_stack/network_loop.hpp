#pragma once
// The own WebRTC stack's network thread: one GLib main context run by one thread. libnice's
// agents are driven by a GMainContext, so the DTLS and SCTP state above them lives on the same
// thread and needs no locks of its own: every transport object is created, called and destroyed
// on the loop's thread, and calls its handlers there. Other threads reach it only through post().
//
// Destroying the loop stops its thread; work posted but not run by then is dropped (its
// function objects are destroyed on the destroying thread).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace tervol::rtc_stack {

class NetworkLoop {
 public:
  NetworkLoop();
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Runs `work` on the loop's thread, after the work posted before it. Safe from any thread,
  // the loop's own included (it then runs later, never inside the caller).
  void post(std::function<void()> work);

  // Runs `work` on the loop's thread and waits for it to finish. Never from the loop's thread.
  void run_and_wait(std::function<void()> work);

  [[nodiscard]] bool on_loop_thread() const;
  // For libnice's agents, which attach their sources to it.
  [[nodiscard]] GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// A one-shot timer on a loop; used on the loop's thread only. Starting it again replaces the
// pending expiry; destroying it cancels it.
class LoopTimer {
 public:
  explicit LoopTimer(NetworkLoop& loop) : loop_(loop) {}
  ~LoopTimer() { cancel(); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  void start(std::chrono::milliseconds delay, std::function<void()> expired);
  void cancel();
  [[nodiscard]] bool pending() const { return source_ != nullptr; }

 private:
  static int fire(void* self);

  NetworkLoop& loop_;
  GSource* source_ = nullptr;
  std::function<void()> expired_;
};

}  // namespace tervol::rtc_stack
