#include "fakes/loopback_channel.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "fakes/loopback_delivery.hpp"

namespace tervol::rtc {

class LoopbackEnd;

struct LoopbackLink : std::enable_shared_from_this<LoopbackLink> {
  std::mutex mu;
  std::condition_variable settled;
  ReadyState state = ReadyState::connecting;
  bool paused = false;
  bool receive_paused[2]{};  // end i takes no messages
  std::size_t delivering = 0;
  std::weak_ptr<LoopbackEnd> ends[2];
  std::deque<ChannelMessage> queue[2];  // sent by end i, not yet delivered
  std::uint64_t buffered[2]{};
  std::uint64_t threshold[2]{};
  std::function<void(int by)> closed_observer;

  core::Status send(int side, ChannelMessage message);
  void deliver_one(int side);
  void set_receive_paused(int side, bool paused);
  void open();
  // `by`: the end that asked (0 or 1), or -1 for neither.
  void close(int by);
};

class LoopbackEnd final : public DataChannel {
 public:
  LoopbackEnd(std::string label, std::shared_ptr<LoopbackLink> link, int side)
      : DataChannel(std::move(label)), link_(std::move(link)), side_(side) {}

  [[nodiscard]] ReadyState ready_state() const override {
    std::lock_guard lock(link_->mu);
    return link_->state;
  }
  [[nodiscard]] core::Status send_text(std::string_view text) override {
    return link_->send(side_, {false, std::string(text)});
  }
  [[nodiscard]] core::Status send_binary(std::string_view bytes) override {
    return link_->send(side_, {true, std::string(bytes)});
  }
  [[nodiscard]] std::uint64_t buffered_amount() const override {
    std::lock_guard lock(link_->mu);
    return link_->buffered[side_];
  }
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override {
    std::lock_guard lock(link_->mu);
    link_->threshold[side_] = bytes;
  }
  void close() override { link_->close(side_); }
  void pause_receiving() override { link_->set_receive_paused(side_, true); }
  void resume_receiving() override { link_->set_receive_paused(side_, false); }

  void deliver_open() { report_open(); }
  void deliver_message(ChannelMessage message) { report_message(std::move(message)); }
  void deliver_close() { report_close(); }
  void deliver_low() { report_buffered_amount_low(); }

 private:
  std::shared_ptr<LoopbackLink> link_;
  int side_;
};

core::Status LoopbackLink::send(int side, ChannelMessage message) {
  if (message.data.size() > max_message_size) {
    return core::Error("mensaje demasiado grande para el canal");
  }
  {
    std::lock_guard lock(mu);
    if (state != ReadyState::open) return core::Error("el canal de datos no está abierto");
    buffered[side] += message.data.size();
    queue[side].push_back(std::move(message));
    if (paused) return {};
  }
  post_loopback_delivery([self = shared_from_this(), side] { self->deliver_one(side); });
  return {};
}

void LoopbackLink::deliver_one(int side) {
  ChannelMessage message;
  std::shared_ptr<LoopbackEnd> receiver;
  std::shared_ptr<LoopbackEnd> sender;
  bool low = false;
  {
    std::lock_guard lock(mu);
    if (paused || receive_paused[1 - side] || state != ReadyState::open || queue[side].empty()) return;
    message = std::move(queue[side].front());
    queue[side].pop_front();
    const std::uint64_t before = buffered[side];
    buffered[side] -= message.data.size();
    low = before > threshold[side] && buffered[side] <= threshold[side];
    receiver = ends[1 - side].lock();
    sender = ends[side].lock();
    ++delivering;
  }
  if (receiver) receiver->deliver_message(std::move(message));
  if (low && sender) sender->deliver_low();
  {
    std::lock_guard lock(mu);
    --delivering;
  }
  settled.notify_all();
}

// Resuming posts one delivery per waiting message, as set_paused does for the whole pair.
void LoopbackLink::set_receive_paused(int side, bool now) {
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mu);
    if (receive_paused[side] == now) return;
    receive_paused[side] = now;
    if (now) return;
    waiting = queue[1 - side].size();
  }
  for (std::size_t i = 0; i < waiting; ++i) {
    post_loopback_delivery([self = shared_from_this(), from = 1 - side] { self->deliver_one(from); });
  }
}

void LoopbackLink::open() {
  {
    std::lock_guard lock(mu);
    if (state != ReadyState::connecting) return;
    state = ReadyState::open;
  }
  post_loopback_delivery([self = shared_from_this()] {
    for (auto& weak : self->ends) {
      if (auto end = weak.lock()) end->deliver_open();
    }
  });
}

void LoopbackLink::close(int by) {
  {
    std::lock_guard lock(mu);
    if (state == ReadyState::closing || state == ReadyState::closed) return;
    state = ReadyState::closing;
  }
  post_loopback_delivery([self = shared_from_this(), by] {
    std::function<void(int)> observer;
    {
      std::lock_guard lock(self->mu);
      self->state = ReadyState::closed;
      for (int side = 0; side < 2; ++side) {
        self->queue[side].clear();
        self->buffered[side] = 0;
      }
      observer = std::move(self->closed_observer);
      self->closed_observer = nullptr;
    }
    self->settled.notify_all();
    for (auto& weak : self->ends) {
      if (auto end = weak.lock()) end->deliver_close();
    }
    if (observer) observer(by);
  });
}

void LoopbackControl::open() { link_->open(); }

void LoopbackControl::close() { link_->close(-1); }

void LoopbackControl::on_closed(std::function<void(int by)> observer) {
  std::lock_guard lock(link_->mu);
  if (link_->state != ReadyState::closed) link_->closed_observer = std::move(observer);
}

void LoopbackControl::set_paused(bool paused) {
  std::size_t waiting[2]{};
  {
    std::lock_guard lock(link_->mu);
    if (link_->paused == paused) return;
    link_->paused = paused;
    if (paused) return;
    waiting[0] = link_->queue[0].size();
    waiting[1] = link_->queue[1].size();
  }
  for (int side = 0; side < 2; ++side) {
    for (std::size_t i = 0; i < waiting[side]; ++i) {
      post_loopback_delivery([link = link_, side] { link->deliver_one(side); });
    }
  }
}

bool LoopbackControl::wait_delivered(std::chrono::milliseconds limit) {
  std::unique_lock lock(link_->mu);
  return link_->settled.wait_for(lock, limit, [this] {
    const bool idle = link_->delivering == 0;
    const bool empty = link_->queue[0].empty() && link_->queue[1].empty();
    return idle && (empty || link_->state == ReadyState::closed);
  });
}

bool LoopbackControl::wait_handlers_done(std::chrono::milliseconds limit) {
  // The delivery thread runs its tasks in order: once this one has run, so has every earlier one.
  auto done = std::make_shared<std::promise<void>>();
  auto reached = done->get_future();
  post_loopback_delivery([done] { done->set_value(); });
  return reached.wait_for(limit) == std::future_status::ready;
}

LoopbackPair make_loopback_pair(const std::string& label, bool open) {
  auto link = std::make_shared<LoopbackLink>();
  auto first = std::make_shared<LoopbackEnd>(label, link, 0);
  auto second = std::make_shared<LoopbackEnd>(label, link, 1);
  link->ends[0] = first;
  link->ends[1] = second;
  LoopbackPair pair{first, second, LoopbackControl(link)};
  if (open) link->open();
  return pair;
}

}  // namespace tervol::rtc
