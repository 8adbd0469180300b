#include "remote/input/input_worker.hpp"

#include <optional>
#include <system_error>
#include <utility>

namespace tervol::remote {

InputWorker::InputWorker(InputWorkerSettings settings) : settings_(std::move(settings)) {}

void InputWorker::open() {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    queue_.push_back(Command{Kind::open, {}});
    start = !std::exchange(started_, true);
  }
  wake_.notify_one();
  if (!start) return;
  try {
    settings_.workers->start([self = shared_from_this()](std::stop_token stop) { self->run(std::move(stop)); });
  } catch (const std::system_error& e) {
    settings_.log->print(std::string("[!] control remoto no disponible: ") + e.what());
    std::lock_guard lock(mutex_);
    finished_ = true;
    queue_.clear();
  }
}

void InputWorker::message(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (waiting_messages_ >= input_queue_capacity || waiting_bytes_ + bytes.size() > input_queue_bytes) {
      if (!queue_.empty() && queue_.back().kind == Kind::let_go) return;
      queue_.push_back(Command{Kind::let_go, {}});
    } else {
      waiting_bytes_ += bytes.size();
      queue_.push_back(Command{Kind::message, std::move(bytes)});
      ++waiting_messages_;
    }
  }
  wake_.notify_one();
}

void InputWorker::release() { push(Command{Kind::release, {}}); }

void InputWorker::finish() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(finished_, true)) return;
    if (started_) {
      queue_.push_back(Command{Kind::finish, {}});
    } else {
      queue_.clear();  // no thread, so no injector to release
    }
  }
  wake_.notify_one();
}

void InputWorker::push(Command command) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    queue_.push_back(std::move(command));
  }
  wake_.notify_one();
}

void InputWorker::run(std::stop_token stop) {
  // The injector lives and dies on this thread, with the X display it opens.
  InjectorSlot slot;
  for (;;) {
    Command command;
    const bool watch_switch = holding(slot);
    {
      std::unique_lock lock(mutex_);
      const auto has_work = [this] { return !queue_.empty(); };
      if (watch_switch) {
        // The host's user may take control back while the controller holds a key: let go then,
        // not at the controller's next message, which may never come (and the key would repeat).
        if (!wake_.wait_for(lock, stop, control_switch_check, has_work)) {
          if (stop.stop_requested()) break;
          lock.unlock();
          if (!settings_.control_allowed->load()) (void)perform(slot, Command{Kind::let_go, {}});
          continue;
        }
      } else {
        wake_.wait(lock, stop, has_work);
      }
      if (stop.stop_requested()) break;
      command = std::move(queue_.front());
      queue_.pop_front();
      if (command.kind == Kind::message) {
        --waiting_messages_;
        waiting_bytes_ -= command.bytes.size();
      }
    }
    if (!perform(slot, command)) return;
  }
  release_injector(slot);
}

bool InputWorker::holding(InjectorSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.injector && slot.injector->holding();
}

bool InputWorker::perform(InjectorSlot& slot, const Command& command) {
  switch (command.kind) {
    case Kind::open:
      create_injector(slot, settings_.make_backend, settings_.debug, *settings_.log);
      return true;
    case Kind::message:
      handle_input_message(
          slot, command.bytes, *settings_.control_allowed,
          [this]() -> std::optional<ScreenRect> {
            if (!settings_.selection) return std::nullopt;
            return selected_input_rect(*settings_.selection);
          },
          *settings_.log);
      return true;
    case Kind::let_go: {
      std::lock_guard lock(slot.mutex);
      if (slot.injector) slot.injector->release_all();
      return true;
    }
    case Kind::release:
      release_injector(slot);
      return true;
    case Kind::finish:
      release_injector(slot);
      return false;
  }
  return false;
}

}  // namespace tervol::remote
