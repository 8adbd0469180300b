// The in-process peer connection: the contract the session flows rely on, and the test controls.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_peer.hpp"

namespace tervol::rtc {
namespace {

using namespace std::chrono_literals;

template <class T>
T await_value(std::future<T> future) {
  if (future.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    std::abort();  // the completion still refers to the promise
  }
  return future.get();
}

core::Result<SessionDescription> create(PeerConnection& pc, SdpType type) {
  std::promise<core::Result<SessionDescription>> promise;
  auto done = [&promise](core::Result<SessionDescription> r) { promise.set_value(std::move(r)); };
  if (type == SdpType::offer) {
    pc.create_offer(done);
  } else {
    pc.create_answer(done);
  }
  return await_value(promise.get_future());
}

core::Status set(PeerConnection& pc, bool local, SessionDescription description) {
  std::promise<core::Status> promise;
  auto done = [&promise](core::Status s) { promise.set_value(std::move(s)); };
  if (local) {
    pc.set_local_description(std::move(description), done);
  } else {
    pc.set_remote_description(std::move(description), done);
  }
  return await_value(promise.get_future());
}

std::string gathered_sdp(PeerConnection& pc) {
  std::promise<void> promise;
  pc.on_gathering_complete([&promise] { promise.set_value(); });
  await_value(promise.get_future());
  auto description = pc.local_description();
  return description ? description->sdp : "";
}

// States and channels one connection reports.
struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PeerState> states;
  std::vector<DataChannelPtr> channels;
  std::vector<std::string> opened;  // labels, as the channels report open

  void attach(PeerConnection& pc) {
    pc.on_state_change([this](PeerState s) {
      std::lock_guard lock(mu);
      states.push_back(s);
      cv.notify_all();
    });
    pc.on_data_channel([this](DataChannelPtr channel) {
      channel->on_open([this, label = channel->label()] {
        std::lock_guard lock(mu);
        opened.push_back(label);
        cv.notify_all();
      });
      std::lock_guard lock(mu);
      channels.push_back(std::move(channel));
      cv.notify_all();
    });
  }
  template <class P>
  bool wait(P predicate) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return predicate(*this); });
  }
  bool wait_state(PeerState s) {
    return wait([s](Watch& w) { return !w.states.empty() && w.states.back() == s; });
  }
};

// Closes and waits, so that no handler is left to run once the test's state is gone.
void close_and_wait(const PeerConnectionPtr& pc) {
  if (!pc) return;
  std::promise<void> closed;
  pc->close([&closed] { closed.set_value(); });
  await_value(closed.get_future());
}

struct Pair {
  ~Pair() {
    close_and_wait(offerer);
    close_and_wait(answerer);
  }

  PeerConnectionPtr offerer;
  PeerConnectionPtr answerer;
  DataChannelPtr video;  // the offerer's end
  Watch at_offerer;
  Watch at_answerer;
};

// Offer and answer across, as the flows do it (non-trickle: gathered descriptions only).
void negotiate(Pair& p, LoopbackNetwork& network, LoopbackBehaviour behaviour = {}) {
  p.offerer = network.factory(behaviour)(PeerConfig{}).value();
  p.answerer = network.factory(behaviour)(PeerConfig{}).value();
  p.at_offerer.attach(*p.offerer);
  p.at_answerer.attach(*p.answerer);
  p.video = p.offerer->create_data_channel("video", false).value();
  ASSERT_TRUE(p.offerer->create_data_channel("input", true));

  auto offer = create(*p.offerer, SdpType::offer);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(set(*p.offerer, true, *offer));
  const std::string offer_sdp = gathered_sdp(*p.offerer);
  EXPECT_NE(offer_sdp.find("a=candidate:"), std::string::npos);
  EXPECT_TRUE(p.offerer->gathering_complete());

  ASSERT_TRUE(set(*p.answerer, false, {SdpType::offer, offer_sdp}));
  auto answer = create(*p.answerer, SdpType::answer);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(set(*p.answerer, true, *answer));
  ASSERT_TRUE(set(*p.offerer, false, {SdpType::answer, gathered_sdp(*p.answerer)}));
}

TEST(LoopbackPeer, negotiated_pair_connects_and_carries_the_offerers_channels) {
  LoopbackNetwork network;
  Pair p;
  negotiate(p, network);
  ASSERT_TRUE(p.at_answerer.wait([](Watch& w) { return w.opened.size() == 2; }));
  ASSERT_TRUE(p.at_offerer.wait_state(PeerState::connected));
  const std::vector<PeerState> up = {PeerState::connecting, PeerState::connected};
  EXPECT_EQ(p.at_offerer.states, up);
  EXPECT_EQ(p.at_answerer.states, up);
  EXPECT_EQ(p.at_answerer.opened, (std::vector<std::string>{"video", "input"}));
  EXPECT_EQ(p.offerer->selected_candidate_pair()->local_type, "host");

  std::promise<std::string> received;
  p.at_answerer.channels[0]->on_message(
      [&received](ChannelMessage m) { received.set_value(m.data); });
  ASSERT_TRUE(p.video->send_binary("frame"));
  EXPECT_EQ(await_value(received.get_future()), "frame");
  EXPECT_EQ(network.configs().size(), 2u);
}

TEST(LoopbackPeer, closing_one_end_is_seen_by_the_other_as_disconnected) {
  LoopbackNetwork network;
  Pair p;
  negotiate(p, network);
  ASSERT_TRUE(p.at_answerer.wait([](Watch& w) { return w.opened.size() == 2; }));

  std::promise<void> closed;
  p.offerer->close([&closed] { closed.set_value(); });
  p.offerer->close();
  await_value(closed.get_future());
  EXPECT_EQ(p.offerer->state(), PeerState::closed);
  EXPECT_FALSE(p.offerer->local_description());
  ASSERT_TRUE(p.at_answerer.wait_state(PeerState::disconnected));

  // Already torn down: the completion runs at once.
  bool at_once = false;
  p.offerer->close([&at_once] { at_once = true; });
  EXPECT_TRUE(at_once);

  // The last handle going closes the connection.
  std::promise<void> gone;
  p.answerer->close([&gone] { gone.set_value(); });
  p.answerer.reset();
  await_value(gone.get_future());
  EXPECT_TRUE(p.at_answerer.wait_state(PeerState::closed));
  EXPECT_TRUE(p.at_offerer.wait_state(PeerState::closed));
}

TEST(LoopbackPeer, test_controls) {
  struct Row {
    const char* name;
    LoopbackBehaviour behaviour;
    bool drop = false;
    std::vector<PeerState> states;  // each end's, once settled
  };
  const Row rows[] = {
      {"never connects", {.connects = false, .description_error = {}}, false, {PeerState::connecting}},
      {"dropped", {}, true, {PeerState::connecting, PeerState::connected, PeerState::failed}},
      {"dropped while connecting", {.connects = false, .description_error = {}}, true,
       {PeerState::connecting, PeerState::failed}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackNetwork network;
    Pair p;
    negotiate(p, network, row.behaviour);
    ASSERT_TRUE(p.at_answerer.wait_state(row.states[row.states.size() - 1 - row.drop]));
    if (row.drop) network.drop_all();
    for (Watch* w : {&p.at_offerer, &p.at_answerer}) {
      ASSERT_TRUE(w->wait_state(row.states.back()));
      EXPECT_EQ(w->states, row.states);
    }
    if (!row.behaviour.connects) {
      EXPECT_TRUE(p.at_answerer.channels.empty());
      EXPECT_FALSE(p.offerer->selected_candidate_pair());
    }
  }
}

TEST(LoopbackPeer, failing_descriptions) {
  LoopbackNetwork network;
  auto failing = network.factory({.description_error = "fallo de prueba"})(PeerConfig{}).value();
  auto offer = create(*failing, SdpType::offer);
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().text(), "no se pudo crear la oferta");

  // Text that is no description of this network, and an answer to nobody's offer.
  auto pc = network.factory()(PeerConfig{}).value();
  auto refused = set(*pc, false, {SdpType::offer, "esto no es SDP"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "no se pudo aplicar la descripción remota");
  auto own = create(*pc, SdpType::offer);
  ASSERT_TRUE(own);
  EXPECT_FALSE(set(*pc, false, {SdpType::answer, own->sdp}));
  EXPECT_FALSE(create(*pc, SdpType::answer));
}

TEST(LoopbackPeer, gathering_that_never_completes_ends_with_the_close) {
  LoopbackNetwork network;
  auto pc = network.factory({.gathers = false, .description_error = {}})(PeerConfig{}).value();
  auto offer = create(*pc, SdpType::offer);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(set(*pc, true, *offer));
  std::promise<void> gathered;
  pc->on_gathering_complete([&gathered] { gathered.set_value(); });
  auto future = gathered.get_future();
  EXPECT_FALSE(pc->gathering_complete());
  pc->close();
  await_value(std::move(future));
  EXPECT_FALSE(pc->local_description());
}

}  // namespace
}  // namespace tervol::rtc
