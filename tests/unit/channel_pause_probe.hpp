#pragma once
// A data channel in front of another that forwards everything and watches the flow control its
// consumer uses: how often it paused, and whether any message still came after a pause had
// returned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "rtc/data_channel.hpp"

namespace tervol::rtc::test {

class ChannelPauseProbe final : public DataChannel {
 public:
  static std::shared_ptr<ChannelPauseProbe> wrap(DataChannelPtr inner) {
    auto probe = std::shared_ptr<ChannelPauseProbe>(new ChannelPauseProbe(inner));
    std::weak_ptr<ChannelPauseProbe> weak = probe;
    inner->on_message([weak](ChannelMessage message) {
      if (auto p = weak.lock()) {
        if (p->paused_.load()) ++p->late_;
        p->report_message(std::move(message));
      }
    });
    inner->on_close([weak] {
      if (auto p = weak.lock()) p->report_close();
    });
    inner->on_buffered_amount_low([weak] {
      if (auto p = weak.lock()) p->report_buffered_amount_low();
    });
    inner->on_open([weak] {
      if (auto p = weak.lock()) p->report_open();
    });
    return probe;
  }

  [[nodiscard]] ReadyState ready_state() const override { return inner_->ready_state(); }
  [[nodiscard]] core::Status send_text(std::string_view text) override { return inner_->send_text(text); }
  [[nodiscard]] core::Status send_binary(std::string_view bytes) override { return inner_->send_binary(bytes); }
  [[nodiscard]] std::uint64_t buffered_amount() const override { return inner_->buffered_amount(); }
  void set_buffered_amount_low_threshold(std::uint64_t bytes) override { inner_->set_buffered_amount_low_threshold(bytes); }
  void close() override { inner_->close(); }
  void pause_receiving() override {
    ++pauses_;
    inner_->pause_receiving();
    paused_ = true;
  }
  void resume_receiving() override {
    paused_ = false;
    inner_->resume_receiving();
  }

  [[nodiscard]] std::uint64_t pauses() const { return pauses_.load(); }
  // Messages handed over while paused, counted from the moment pause_receiving returned.
  [[nodiscard]] std::uint64_t late() const { return late_.load(); }

 private:
  explicit ChannelPauseProbe(DataChannelPtr inner) : DataChannel(inner->label()), inner_(std::move(inner)) {}

  DataChannelPtr inner_;
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> pauses_{0};
  std::atomic<std::uint64_t> late_{0};
};

}  // namespace tervol::rtc::test
