#pragma once
// The "video" data channel as the sender sees it, recording what is sent.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "remote/video/video_sender.hpp"

namespace tervol::test {

class FakeVideoChannel final : public remote::VideoChannel {
 public:
  std::atomic<bool> open{true};
  std::atomic<std::uint64_t> buffered{0};
  std::atomic<bool> refuse_sends{false};

  bool is_open() const override { return open.load(); }
  std::uint64_t buffered_amount() const override { return buffered.load(); }
  core::Status send_binary(std::vector<std::uint8_t> message) override {
    if (refuse_sends) return core::Error("canal cerrado");
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(message));
    return {};
  }

  std::vector<std::vector<std::uint8_t>> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
};

}  // namespace tervol::test
