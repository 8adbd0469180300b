#pragma once
// What one transport of the own WebRTC stack reported (its states and the packets it handed up),
// recorded on the loop's thread and read or waited on, with a bound, from the test's thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/rtc_stack/transport.hpp"

namespace tervol::test {

// `Packet` is built from a received packet's bytes (a byte vector, or a string for text).
template <class Packet>
class TransportEvents {
 public:
  static constexpr auto bound = std::chrono::seconds(20);

  // Records what `transport` reports from now on (call on the loop's thread).
  void attach(rtc_stack::Transport& transport) {
    transport.on_state([this](rtc_stack::TransportState s) { state(s); });
    transport.on_receive([this](rtc_stack::Bytes p) { packet(p); });
  }

  void state(rtc_stack::TransportState s) {
    std::lock_guard lock(mutex_);
    states_.push_back(s);
    changed_.notify_all();
  }
  void packet(rtc_stack::Bytes p) {
    std::lock_guard lock(mutex_);
    packets_.emplace_back(p.begin(), p.end());
    changed_.notify_all();
  }

  bool wait_state(rtc_stack::TransportState s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return std::find(states_.begin(), states_.end(), s) != states_.end(); });
  }
  bool wait_packets(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return packets_.size() >= count; });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
    packets_.clear();
  }
  std::vector<rtc_stack::TransportState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<Packet> packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<rtc_stack::TransportState> states_;
  std::vector<Packet> packets_;
};

}  // namespace tervol::test
