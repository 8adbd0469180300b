#pragma once
// Two own-stack peer connections of one process on 127.0.0.1, the offer and the answer carried
// by hand: what the tests of the stack and of the channels over it share.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/rtc_stack/stack_peer_connection.hpp"

namespace tervol::rtc_stack {

inline constexpr auto peer_test_limit = std::chrono::seconds(10);

// Values handed from the loop's thread to the test, taken with a time limit.
template <class T>
class PeerTestQueue {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mu_);
      values_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  std::optional<T> pop(std::chrono::milliseconds limit = peer_test_limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return !values_.empty(); })) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> values_;
};

// One connection and what it reported.
struct PeerTestSide {
  rtc::PeerConnectionPtr pc;
  std::shared_ptr<PeerTestQueue<rtc::PeerState>> states = std::make_shared<PeerTestQueue<rtc::PeerState>>();
  std::shared_ptr<PeerTestQueue<rtc::DataChannelPtr>> channels =
      std::make_shared<PeerTestQueue<rtc::DataChannelPtr>>();

  // Waits until `wanted` is reported; every state reported before it is in `seen`.
  bool reaches(rtc::PeerState wanted, std::vector<rtc::PeerState>* seen = nullptr) {
    for (int i = 0; i < 8; ++i) {
      auto state = states->pop();
      if (!state) return false;
      if (seen) seen->push_back(*state);
      if (*state == wanted) return true;
    }
    return false;
  }
};

inline PeerTestSide peer_test_side(bool watch_channels = true) {
  PeerTestSide side;
  auto made = stack_peer_factory(StackPeerOptions{{"127.0.0.1"}})(rtc::PeerConfig{});
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  if (!made) return side;
  side.pc = made.value();
  side.pc->on_state_change([states = side.states](rtc::PeerState state) { states->push(state); });
  if (watch_channels) {
    side.pc->on_data_channel([channels = side.channels](rtc::DataChannelPtr channel) { channels->push(channel); });
  }
  return side;
}

template <class T>
inline std::optional<T> peer_test_get(std::future<T>& future) {
  if (future.wait_for(peer_test_limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// create, set local, wait for gathering: the description to send.
inline std::optional<rtc::SessionDescription> peer_test_local(rtc::PeerConnection& pc, rtc::SdpType type) {
  std::promise<core::Result<rtc::SessionDescription>> created;
  auto created_future = created.get_future();
  auto done = [&created](core::Result<rtc::SessionDescription> description) { created.set_value(std::move(description)); };
  if (type == rtc::SdpType::offer) {
    pc.create_offer(done);
  } else {
    pc.create_answer(done);
  }
  auto description = peer_test_get(created_future);
  if (!description || !description->ok()) return std::nullopt;
  std::promise<bool> set;
  auto set_future = set.get_future();
  pc.set_local_description(description->value(), [&set](core::Status status) { set.set_value(status.ok()); });
  if (peer_test_get(set_future) != true) return std::nullopt;
  std::promise<void> gathered;
  auto gathered_future = gathered.get_future();
  pc.on_gathering_complete([&gathered] { gathered.set_value(); });
  if (gathered_future.wait_for(peer_test_limit) != std::future_status::ready) return std::nullopt;
  return pc.local_description();
}

inline bool peer_test_remote(rtc::PeerConnection& pc, const rtc::SessionDescription& description) {
  std::promise<bool> set;
  auto future = set.get_future();
  pc.set_remote_description(description, [&set](core::Status status) {
    if (!status) ADD_FAILURE() << status.error().chain();
    set.set_value(status.ok());
  });
  return peer_test_get(future) == true;
}

inline bool peer_test_negotiate(PeerTestSide& offerer, PeerTestSide& answerer) {
  auto offer = peer_test_local(*offerer.pc, rtc::SdpType::offer);
  if (!offer || !peer_test_remote(*answerer.pc, *offer)) return false;
  auto answer = peer_test_local(*answerer.pc, rtc::SdpType::answer);
  return answer && peer_test_remote(*offerer.pc, *answer);
}

inline bool peer_test_close(rtc::PeerConnection& pc) {
  std::promise<void> done;
  auto future = done.get_future();
  pc.close([&done] { done.set_value(); });
  return future.wait_for(peer_test_limit) == std::future_status::ready;
}

}  // namespace tervol::rtc_stack
