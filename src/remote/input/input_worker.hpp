#pragma once
// The input thread of one "input" channel: the one thread that builds, uses and releases the
// channel's injector. Opening the X display blocks and every injection talks to the X server, so
// none of it runs on the WebRTC stack's threads: the channel's handlers only queue here and
// return. Commands run in the order they were queued, so the first messages after the channel
// opens wait for the injector instead of being lost, and a release at the channel's close or the
// session's end comes after every message received before it.
//
// Queue: at most input_queue_capacity messages, and input_queue_bytes of them, wait at a time.
// Injecting an event costs up to about a tenth of a millisecond (a key waits for the X server),
// so the byte bound is what keeps a flood short: 64 KiB hold at most a few thousand events,
// well under a second of work, and one message of the largest size a channel carries still
// fits. Overflow policy: a message that finds the queue full is dropped, and once the thread has injected what was queued before it,
// everything the controller holds is released, so that a lost key or button release cannot
// leave anything held. Opening, releasing and finishing are never refused.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/workers.hpp"
#include "remote/input/control.hpp"
#include "remote/screens/screen_selection.hpp"

namespace tervol::remote {

inline constexpr std::size_t input_queue_capacity = 128;
inline constexpr std::size_t input_queue_bytes = 65536;
// How soon a held key goes up after the control switch goes off.
inline constexpr std::chrono::milliseconds control_switch_check{50};

struct InputWorkerSettings {
  BackendFactory make_backend;
  std::shared_ptr<std::atomic<bool>> control_allowed;
  std::shared_ptr<ScreenSelection> selection;  // none: moves go to the primary monitor
  LineSink debug;                              // the injector's key debug lines
  ControlLog* log = &ControlLog::process();
  core::Workers* workers = &core::Workers::process();
};

// Owned by a shared_ptr; the thread holds it until it ends. Every method may be called from any
// thread and never waits.
class InputWorker : public std::enable_shared_from_this<InputWorker> {
 public:
  explicit InputWorker(InputWorkerSettings settings);

  // The channel opened: the first time the thread starts; it builds the injector (again after a
  // later open, releasing the one before).
  void open();
  // One message received on the channel.
  void message(std::string bytes);
  // Lets go of whatever the controller holds and drops the injector (the session ended).
  void release();
  // As release, then the thread ends; later calls do nothing (the channel closed). When the
  // process's workers are shut down first, the thread releases and ends on its own.
  void finish();

 private:
  enum class Kind { open, message, let_go, release, finish };
  struct Command {
    Kind kind = Kind::message;
    std::string bytes;
  };

  void push(Command command);
  void run(std::stop_token stop);
  // Whether the slot's injector holds a key or button.
  static bool holding(InjectorSlot& slot);
  // False once the thread is to end.
  bool perform(InjectorSlot& slot, const Command& command);

  const InputWorkerSettings settings_;
  std::mutex mutex_;  // everything below
  std::condition_variable_any wake_;
  std::deque<Command> queue_;
  std::size_t waiting_messages_ = 0;
  std::size_t waiting_bytes_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace tervol::remote
