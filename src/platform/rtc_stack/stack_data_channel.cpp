#include "platform/rtc_stack/stack_data_channel.hpp"

#include <utility>

namespace tervol::rtc_stack {

StackDataChannel::StackDataChannel(NetworkLoop& loop, std::weak_ptr<ChannelOwner> owner,
                                   std::string label, bool ordered)
    : rtc::DataChannel(std::move(label)), loop_(loop), owner_(std::move(owner)), ordered_(ordered) {}

core::Status StackDataChannel::send_text(std::string_view text) {
  return post_send(false, std::vector<std::uint8_t>(text.begin(), text.end()));
}

core::Status StackDataChannel::send_binary(std::string_view bytes) {
  return post_send(true, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

core::Status StackDataChannel::send_binary_owned(std::vector<std::uint8_t> bytes) {
  return post_send(true, std::move(bytes));
}

core::Status StackDataChannel::post_send(bool binary, std::vector<std::uint8_t> message) {
  if (state_.load() != rtc::ReadyState::open) return core::Error("el canal " + label() + " no está abierto");
  if (message.size() > rtc::max_message_size) return core::Error("mensaje demasiado grande");
  const std::size_t size = message.size();
  const std::uint64_t total = (posted_ += size) + queued_.load();
  if (total > threshold_.load()) above_ = true;
  auto self = std::static_pointer_cast<StackDataChannel>(shared_from_this());
  loop_.post([self, binary, message = std::move(message), size]() mutable {
    if (auto owner = self->owner_.lock()) {
      owner->channel_send(self, binary, std::move(message));
    } else {
      self->taken(size);
    }
  });
  return {};
}

std::uint64_t StackDataChannel::buffered_amount() const { return posted_.load() + queued_.load(); }

void StackDataChannel::set_buffered_amount_low_threshold(std::uint64_t bytes) {
  threshold_ = bytes;
  auto self = std::static_pointer_cast<StackDataChannel>(shared_from_this());
  loop_.post([self] {
    if (auto owner = self->owner_.lock()) owner->channel_threshold(self);
  });
}

void StackDataChannel::close() {
  auto self = std::static_pointer_cast<StackDataChannel>(shared_from_this());
  loop_.post([self] {
    if (auto owner = self->owner_.lock()) {
      owner->channel_close(self);
    } else {
      self->mark_closed();
    }
  });
}

void StackDataChannel::pause_receiving() {
  receive_paused_ = true;
  auto self = std::static_pointer_cast<StackDataChannel>(shared_from_this());
  auto apply = [self] {
    if (auto owner = self->owner_.lock()) owner->channel_pause(self);
  };
  if (loop_.on_loop_thread()) {
    apply();
  } else {
    loop_.post(std::move(apply));
  }
}

// Always through the loop, so that kept messages are never handed over inside a handler that
// resumes.
void StackDataChannel::resume_receiving() {
  receive_paused_ = false;
  auto self = std::static_pointer_cast<StackDataChannel>(shared_from_this());
  loop_.post([self] {
    if (auto owner = self->owner_.lock()) {
      owner->channel_pause(self);
    } else {
      self->release_held();
    }
  });
}

void StackDataChannel::deliver(rtc::ChannelMessage message) {
  held_.push_back(std::move(message));
  release_held();
}

void StackDataChannel::release_held() {
  while (!receive_paused_.load() && !held_.empty()) {
    auto message = std::move(held_.front());
    held_.pop_front();
    report_message(std::move(message));
  }
}

void StackDataChannel::settle(std::size_t queued) {
  queued_ = queued;
  const std::uint64_t total = posted_.load() + queued;
  if (total > threshold_.load()) {
    above_ = true;
  } else if (above_.exchange(false)) {
    report_buffered_amount_low();
  }
}

void StackDataChannel::mark_open() {
  rtc::ReadyState expected = rtc::ReadyState::connecting;
  if (state_.compare_exchange_strong(expected, rtc::ReadyState::open)) report_open();
}

void StackDataChannel::mark_closed() {
  if (state_.exchange(rtc::ReadyState::closed) == rtc::ReadyState::closed) return;
  report_close();
}

}  // namespace tervol::rtc_stack
