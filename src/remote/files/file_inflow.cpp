#include "remote/files/file_inflow.hpp"

#include <mutex>

namespace tervol::remote {

namespace detail {

// Counts the items waiting and whether the channel is paused. The channel's pause and resume
// are called with the lock held, so they reach the channel in the order decided here; neither
// calls back into this object.
struct FileInflowGate {
  std::mutex mutex;
  std::weak_ptr<rtc::DataChannel> channel;
  std::int64_t waiting = 0;  // may dip below zero while a put has not counted its item yet
  bool paused = false;
  std::uint64_t pauses = 0;

  void added() {
    std::lock_guard lock(mutex);
    ++waiting;
    if (paused || waiting < static_cast<std::int64_t>(file_receive_queue_items)) return;
    paused = true;
    ++pauses;
    if (auto held = channel.lock()) held->pause_receiving();
  }

  void taken() {
    std::lock_guard lock(mutex);
    --waiting;
    if (!paused || waiting > static_cast<std::int64_t>(file_receive_resume_items)) return;
    paused = false;
    if (auto held = channel.lock()) held->resume_receiving();
  }
};

}  // namespace detail

bool FileInflowSender::put(FileChannelItem item) const {
  if (!items_.send(std::move(item))) return false;
  gate_->added();
  return true;
}

awaitable<std::optional<FileChannelItem>> FileInflowReceiver::take() {
  auto item = co_await items_.recv();
  if (item) gate_->taken();
  co_return item;
}

std::uint64_t FileInflowReceiver::pauses() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->pauses;
}

std::pair<FileInflowSender, FileInflowReceiver> make_file_inflow(const rtc::DataChannelPtr& channel) {
  auto gate = std::make_shared<detail::FileInflowGate>();
  gate->channel = channel;
  auto [items, received] = core::make_queue<FileChannelItem>({.items = file_receive_limit_items},
                                                             core::Overflow::close);
  received.on_overflow([weak = gate->channel] {
    if (auto held = weak.lock()) held->close();
  });
  return {FileInflowSender(std::move(items), gate), FileInflowReceiver(std::move(received), gate)};
}

}  // namespace tervol::remote
