// The own stack's peer connection end to end: two connections of one process on 127.0.0.1,
// the offer and the answer carried by hand, then channels, messages, flow events and endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtc_stack/ice_servers.hpp"
#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "rtc_stack_peer_support.hpp"

namespace tervol::rtc_stack {
namespace {

using namespace std::chrono_literals;

// What one channel reported.
struct PeerTestChannel {
  rtc::DataChannelPtr channel;
  std::shared_ptr<std::promise<void>> opened = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> closed = std::make_shared<std::promise<void>>();
  std::shared_ptr<PeerTestQueue<rtc::ChannelMessage>> messages = std::make_shared<PeerTestQueue<rtc::ChannelMessage>>();
  std::shared_ptr<PeerTestQueue<std::uint64_t>> lows = std::make_shared<PeerTestQueue<std::uint64_t>>();
  std::future<void> open_future = opened->get_future();
  std::future<void> close_future = closed->get_future();

  explicit PeerTestChannel(rtc::DataChannelPtr watched) : channel(std::move(watched)) {
    channel->on_open([opened = opened] { opened->set_value(); });
    channel->on_close([closed = closed] { closed->set_value(); });
    channel->on_message([messages = messages](rtc::ChannelMessage message) { messages->push(std::move(message)); });
    std::weak_ptr<rtc::DataChannel> weak = channel;
    channel->on_buffered_amount_low([lows = lows, weak] {
      if (auto held = weak.lock()) lows->push(held->buffered_amount());
    });
  }
  bool opens() { return open_future.wait_for(peer_test_limit) == std::future_status::ready; }
  bool closes() { return close_future.wait_for(peer_test_limit) == std::future_status::ready; }
};

// The channels the peer announced, by label.
std::map<std::string, std::unique_ptr<PeerTestChannel>> peer_test_announced(PeerTestSide& side, std::size_t count) {
  std::map<std::string, std::unique_ptr<PeerTestChannel>> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto channel = side.channels->pop();
    if (!channel) break;
    const std::string label = (*channel)->label();
    out[label] = std::make_unique<PeerTestChannel>(*channel);
  }
  return out;
}

std::string peer_test_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

// Two connected sides with "control" (ordered) and "video" (unordered) opened by the offerer.
class RtcStackPeer : public ::testing::Test {
 protected:
  void connect() {
    offerer_ = peer_test_side();
    answerer_ = peer_test_side();
    ASSERT_TRUE(offerer_.pc && answerer_.pc);
    auto control = offerer_.pc->create_data_channel("control", true);
    auto video = offerer_.pc->create_data_channel("video", false);
    ASSERT_TRUE(control.ok() && video.ok());
    control_ = std::make_unique<PeerTestChannel>(control.value());
    video_ = std::make_unique<PeerTestChannel>(video.value());
    ASSERT_TRUE(peer_test_negotiate(offerer_, answerer_));
    ASSERT_TRUE(offerer_.reaches(rtc::PeerState::connected));
    ASSERT_TRUE(answerer_.reaches(rtc::PeerState::connected));
    announced_ = peer_test_announced(answerer_, 2);
    ASSERT_EQ(announced_.size(), 2u);
    ASSERT_TRUE(announced_.contains("control") && announced_.contains("video"));
    ASSERT_TRUE(control_->opens());
    ASSERT_TRUE(video_->opens());
  }

  void TearDown() override {
    for (auto* side : {&offerer_, &answerer_}) {
      if (side->pc) {
        EXPECT_TRUE(peer_test_close(*side->pc));
      }
    }
  }

  PeerTestSide offerer_;
  PeerTestSide answerer_;
  std::unique_ptr<PeerTestChannel> control_;
  std::unique_ptr<PeerTestChannel> video_;
  std::map<std::string, std::unique_ptr<PeerTestChannel>> announced_;
};

TEST_F(RtcStackPeer, DescriptionsCarryEveryCandidateAndTheRoles) {
  offerer_ = peer_test_side();
  answerer_ = peer_test_side();
  ASSERT_TRUE(offerer_.pc && answerer_.pc);
  EXPECT_FALSE(offerer_.pc->create_data_channel("control", true).value()->label().empty());
  auto offer = peer_test_local(*offerer_.pc, rtc::SdpType::offer);
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offerer_.pc->gathering_complete());
  EXPECT_NE(offer->sdp.find("a=candidate:"), std::string::npos);
  EXPECT_NE(offer->sdp.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=setup:actpass"), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=fingerprint:sha-256 "), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=sctp-port:5000"), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=max-message-size:262144"), std::string::npos);
  ASSERT_TRUE(peer_test_remote(*answerer_.pc, *offer));
  auto answer = peer_test_local(*answerer_.pc, rtc::SdpType::answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, rtc::SdpType::answer);
  EXPECT_NE(answer->sdp.find("a=setup:active"), std::string::npos);
  EXPECT_NE(answer->sdp.find("a=candidate:"), std::string::npos);
}

TEST_F(RtcStackPeer, ChannelsOpenByLabelAndCarryMessagesBothWays) {
  connect();
  auto& control = *announced_.at("control");
  auto& video = *announced_.at("video");
  EXPECT_EQ(control.channel->ready_state(), rtc::ReadyState::open);
  EXPECT_EQ(offerer_.pc->state(), rtc::PeerState::connected);
  const auto pair = offerer_.pc->selected_candidate_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->local_type, "host");
  EXPECT_EQ(pair->remote_type, "host");

  const std::string big = peer_test_bytes(rtc::max_message_size, 3);
  struct Sent {
    bool binary;
    std::string data;
  };
  const std::vector<Sent> table = {{false, "hola"}, {true, big}, {false, ""}, {true, ""}, {true, "\x00\x01"}};
  for (const auto& sent : table) {
    for (auto [from, to] : {std::pair{control_.get(), &control}, std::pair{&control, control_.get()},
                            std::pair{video_.get(), &video}, std::pair{&video, video_.get()}}) {
      auto status = sent.binary ? from->channel->send_binary(sent.data) : from->channel->send_text(sent.data);
      ASSERT_TRUE(status.ok());
      auto got = to->messages->pop();
      ASSERT_TRUE(got) << "size " << sent.data.size();
      EXPECT_EQ(got->binary, sent.binary);
      EXPECT_EQ(got->data, sent.data);
    }
  }
  EXPECT_FALSE(control_->channel->send_binary(big + "x").ok());

  // Many in a row on the ordered channel arrive in order.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(control_->channel->send_text(std::to_string(i)).ok());
  for (int i = 0; i < 200; ++i) {
    auto got = control.messages->pop();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, std::to_string(i));
  }

  // A channel the answerer opens once connected reaches the offerer.
  auto extra = answerer_.pc->create_data_channel("extra", true);
  ASSERT_TRUE(extra.ok());
  PeerTestChannel mine(extra.value());
  ASSERT_TRUE(mine.opens());
  auto theirs = peer_test_announced(offerer_, 1);
  ASSERT_TRUE(theirs.contains("extra"));
  ASSERT_TRUE(mine.channel->send_text("desde el otro lado").ok());
  auto got = theirs.at("extra")->messages->pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "desde el otro lado");
}

TEST_F(RtcStackPeer, BufferedAmountLowFiresOnceTheQueueDrains) {
  connect();
  auto& video = *announced_.at("video");
  const std::uint64_t threshold = 64 * 1024;
  video_->channel->set_buffered_amount_low_threshold(threshold);
  const std::string chunk = peer_test_bytes(60'000, 9);
  const int count = 100;  // 6 MB: more than usrsctp's send buffer takes at once
  for (int i = 0; i < count; ++i) ASSERT_TRUE(video_->channel->send_binary(chunk).ok());
  EXPECT_GT(video_->channel->buffered_amount(), threshold);
  // The queue may also have dipped below the threshold between two of the sends above; the
  // amount read by that event's handler then races with the next send. The event after the last
  // send reads a settled queue.
  std::optional<std::uint64_t> low;
  for (int i = 0; i < count && !(low && *low <= threshold); ++i) {
    low = video_->lows->pop();
    if (!low) break;
  }
  ASSERT_TRUE(low);
  EXPECT_LE(*low, threshold);
  for (int i = 0; i < count; ++i) {
    auto got = video.messages->pop();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->data.size(), chunk.size());
  }
}

// A channel paused from its handler takes nothing more from then on; its association stops
// reading, so the sender's data waits on its side and the connection's other channels wait too;
// resuming hands everything over in order.
TEST_F(RtcStackPeer, APausedChannelHoldsItsAssociationBackUntilResumed) {
  connect();
  auto& control = *announced_.at("control");
  auto& video = *announced_.at("video");
  constexpr std::size_t pause_at = 10;
  auto seen = std::make_shared<std::atomic<std::size_t>>(0);
  control.channel->on_message([seen, messages = control.messages,
                               weak = std::weak_ptr<rtc::DataChannel>(control.channel)](rtc::ChannelMessage message) {
    messages->push(std::move(message));
    if (++*seen != pause_at) return;
    if (auto channel = weak.lock()) channel->pause_receiving();
  });
  constexpr std::size_t count = 400;
  constexpr std::size_t size = 16'000;
  for (std::size_t i = 0; i < count; ++i) {
    std::string message = peer_test_bytes(size, static_cast<char>(i));
    std::memcpy(message.data(), &i, sizeof i);
    ASSERT_TRUE(control_->channel->send_binary(message).ok());
  }
  // 6.4 MB, far past both SCTP buffers (1 MiB each). Set now, the threshold reports at once or
  // once 1.5 MiB have left the sender's queue: at most 1 MiB of that can still sit in its SCTP
  // buffer, so the receiver has been sent hundreds of kilobytes beyond the ten it handed over.
  control_->channel->set_buffered_amount_low_threshold(count * size - 3 * 512 * 1024);
  ASSERT_TRUE(video_->channel->send_text("detrás").ok());
  ASSERT_TRUE(control_->lows->pop());
  EXPECT_EQ(seen->load(), pause_at);
  EXPECT_FALSE(video.messages->pop(std::chrono::milliseconds(0)));
  EXPECT_GT(control_->channel->buffered_amount(), 0u);

  control.channel->resume_receiving();
  for (std::size_t i = 0; i < count; ++i) {
    auto got = control.messages->pop();
    ASSERT_TRUE(got) << i;
    std::size_t index = 0;
    ASSERT_EQ(got->data.size(), size);
    std::memcpy(&index, got->data.data(), sizeof index);
    EXPECT_EQ(index, i);
  }
  auto behind = video.messages->pop();
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->data, "detrás");
}

TEST_F(RtcStackPeer, ClosingAChannelIsSeenByThePeerAsDisconnected) {
  connect();
  control_->channel->close();
  control_->channel->close();
  ASSERT_TRUE(control_->closes());
  ASSERT_TRUE(announced_.at("control")->closes());
  EXPECT_EQ(control_->channel->ready_state(), rtc::ReadyState::closed);
  EXPECT_FALSE(control_->channel->send_text("tarde").ok());
  ASSERT_TRUE(answerer_.reaches(rtc::PeerState::disconnected));
  // The side that closed it carries on with its other channel.
  EXPECT_EQ(offerer_.pc->state(), rtc::PeerState::connected);
}

TEST_F(RtcStackPeer, CloseEndsThePeerAtOnceAndIsIdempotent) {
  connect();
  ASSERT_TRUE(peer_test_close(*offerer_.pc));
  ASSERT_TRUE(peer_test_close(*offerer_.pc));  // again: done at once
  std::vector<rtc::PeerState> seen;
  ASSERT_TRUE(offerer_.reaches(rtc::PeerState::closed, &seen));
  EXPECT_EQ(seen, std::vector<rtc::PeerState>{rtc::PeerState::closed});
  EXPECT_FALSE(offerer_.pc->selected_candidate_pair());
  EXPECT_TRUE(control_->closes());
  auto state = answerer_.states->pop();
  ASSERT_TRUE(state);
  EXPECT_TRUE(*state == rtc::PeerState::disconnected || *state == rtc::PeerState::closed) << rtc::to_string(*state);
  EXPECT_TRUE(announced_.at("control")->closes());
  EXPECT_TRUE(announced_.at("video")->closes());
  EXPECT_FALSE(offerer_.pc->create_data_channel("tarde", true).ok());
}

TEST_F(RtcStackPeer, CloseFromInsideHandlersDoesNotDeadlock) {
  offerer_ = peer_test_side();
  answerer_ = peer_test_side();
  ASSERT_TRUE(offerer_.pc && answerer_.pc);
  auto closed = std::make_shared<std::promise<void>>();
  auto closed_future = closed->get_future();
  // The answerer closes itself from its channel handler, the offerer from its state handler.
  answerer_.pc->on_data_channel([weak = std::weak_ptr<rtc::PeerConnection>(answerer_.pc), closed](rtc::DataChannelPtr) {
    if (auto pc = weak.lock()) pc->close([closed] { closed->set_value(); });
  });
  auto offerer_closed = std::make_shared<std::promise<void>>();
  auto offerer_future = offerer_closed->get_future();
  offerer_.pc->on_state_change(
      [weak = std::weak_ptr<rtc::PeerConnection>(offerer_.pc), offerer_closed](rtc::PeerState state) {
        if (state == rtc::PeerState::closed) return offerer_closed->set_value();
        if (state != rtc::PeerState::disconnected && state != rtc::PeerState::failed) return;
        if (auto pc = weak.lock()) pc->close();
      });
  ASSERT_TRUE(offerer_.pc->create_data_channel("control", true).ok());
  ASSERT_TRUE(peer_test_negotiate(offerer_, answerer_));
  EXPECT_EQ(closed_future.wait_for(peer_test_limit), std::future_status::ready);
  EXPECT_EQ(offerer_future.wait_for(peer_test_limit), std::future_status::ready);
}

TEST_F(RtcStackPeer, EndingMidNegotiationCompletesEveryCallOnce) {
  offerer_ = peer_test_side();
  ASSERT_TRUE(offerer_.pc);
  // Closed while gathering: the offer's completion still comes, once, and so does gathering's.
  std::promise<bool> offered;
  auto offered_future = offered.get_future();
  offerer_.pc->create_offer([&offered](core::Result<rtc::SessionDescription> offer) { offered.set_value(offer.ok()); });
  std::promise<void> gathered;
  auto gathered_future = gathered.get_future();
  offerer_.pc->on_gathering_complete([&gathered] { gathered.set_value(); });
  ASSERT_TRUE(peer_test_close(*offerer_.pc));
  ASSERT_TRUE(peer_test_get(offered_future).has_value());
  EXPECT_EQ(gathered_future.wait_for(peer_test_limit), std::future_status::ready);
  EXPECT_TRUE(offerer_.reaches(rtc::PeerState::closed));

  // The last handle dropped with the remote offer half applied: closed, nothing left running.
  auto first = peer_test_side();
  auto second = peer_test_side();
  ASSERT_TRUE(first.pc && second.pc);
  auto offer = peer_test_local(*first.pc, rtc::SdpType::offer);
  ASSERT_TRUE(offer);
  second.pc->set_remote_description(*offer, [](core::Status) {});
  second.pc.reset();
  EXPECT_TRUE(second.reaches(rtc::PeerState::closed));
  EXPECT_TRUE(peer_test_close(*first.pc));
}

TEST_F(RtcStackPeer, AFingerprintThatDoesNotMatchFailsTheConnection) {
  offerer_ = peer_test_side();
  answerer_ = peer_test_side();
  ASSERT_TRUE(offerer_.pc && answerer_.pc);
  ASSERT_TRUE(offerer_.pc->create_data_channel("control", true).ok());
  auto offer = peer_test_local(*offerer_.pc, rtc::SdpType::offer);
  ASSERT_TRUE(offer && peer_test_remote(*answerer_.pc, *offer));
  auto answer = peer_test_local(*answerer_.pc, rtc::SdpType::answer);
  ASSERT_TRUE(answer);
  // One hexadecimal digit of the answerer's fingerprint changed.
  const std::string marker = "a=fingerprint:sha-256 ";
  const auto at = answer->sdp.find(marker);
  ASSERT_NE(at, std::string::npos);
  char& digit = answer->sdp[at + marker.size()];
  digit = digit == '0' ? '1' : '0';
  ASSERT_TRUE(peer_test_remote(*offerer_.pc, *answer));
  std::vector<rtc::PeerState> seen;
  EXPECT_TRUE(offerer_.reaches(rtc::PeerState::failed, &seen));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), rtc::PeerState::connected), 0);
  EXPECT_FALSE(answerer_.channels->pop(100ms));
}

TEST_F(RtcStackPeer, ChannelsAndMessagesBeforeAHandlerAreKept) {
  offerer_ = peer_test_side();
  answerer_ = peer_test_side(false);
  ASSERT_TRUE(offerer_.pc && answerer_.pc);
  auto control = offerer_.pc->create_data_channel("control", true);
  ASSERT_TRUE(control.ok());
  auto sent = std::make_shared<std::promise<void>>();
  auto sent_future = sent->get_future();
  // Sent the moment it opens, before the peer has looked at its channels.
  control.value()->on_open([weak = std::weak_ptr<rtc::DataChannel>(control.value()), sent] {
    if (auto channel = weak.lock(); channel && channel->send_text("primero").ok()) sent->set_value();
  });
  ASSERT_TRUE(peer_test_negotiate(offerer_, answerer_));
  ASSERT_TRUE(answerer_.reaches(rtc::PeerState::connected));
  // Open on this side means the peer's ACK came, which the peer sends just before it announces
  // the channel in the same step on the shared loop: the announcement found no handler.
  ASSERT_EQ(sent_future.wait_for(peer_test_limit), std::future_status::ready);
  ASSERT_TRUE(control.value()->send_text("segundo").ok());
  answerer_.pc->on_data_channel([channels = answerer_.channels](rtc::DataChannelPtr channel) { channels->push(channel); });
  auto announced = peer_test_announced(answerer_, 1);
  ASSERT_TRUE(announced.contains("control"));
  for (const char* text : {"primero", "segundo"}) {
    auto got = announced.at("control")->messages->pop();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, text);
  }
}

TEST(RtcStackIceServers, PicksTheFirstStunAndTheUdpRelays) {
  const rtc::IceServer stun{{"stun:127.0.0.1:3479", "stun:127.0.0.2"}, "", "", rtc::CredentialKind::none};
  const rtc::IceServer turn{{"turn:127.0.0.3?transport=udp", "turns:127.0.0.4", "turn:127.0.0.5?transport=tcp"},
                            "u+1", "p/=", rtc::CredentialKind::password};
  auto ice = ice_config_for(rtc::PeerConfig{{stun, turn}, rtc::IcePolicy::relay});
  ASSERT_TRUE(ice.ok());
  ASSERT_TRUE(ice->stun);
  EXPECT_EQ(ice->stun->address, "127.0.0.1");
  EXPECT_EQ(ice->stun->port, 3479);
  ASSERT_EQ(ice->relays.size(), 1u);
  EXPECT_EQ(ice->relays[0].server.address, "127.0.0.3");
  EXPECT_EQ(ice->relays[0].server.port, 3478);
  EXPECT_EQ(ice->relays[0].username, "u+1");
  EXPECT_EQ(ice->relays[0].credential, "p/=");
  EXPECT_EQ(ice->policy, rtc::IcePolicy::relay);

  struct Refused {
    rtc::IceServer server;
  };
  const std::vector<Refused> refused = {
      {{{"http://127.0.0.1"}, "", "", rtc::CredentialKind::none}},
      {{{"turn:127.0.0.1"}, "", "", rtc::CredentialKind::none}},
      {{{"turn:127.0.0.1"}, "u", "", rtc::CredentialKind::password}},
  };
  for (const auto& row : refused) {
    EXPECT_FALSE(ice_config_for(rtc::PeerConfig{{row.server}}).ok()) << row.server.urls[0];
    EXPECT_FALSE(stack_peer_factory()(rtc::PeerConfig{{row.server}}).ok()) << row.server.urls[0];
  }
}

}  // namespace
}  // namespace tervol::rtc_stack
