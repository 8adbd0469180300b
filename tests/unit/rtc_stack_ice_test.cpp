// The own WebRTC stack's ICE layer: two libnice agents in this process, on one network loop,
// gathering from 127.0.0.1 only (IceConfig::local_addresses), so no packet leaves loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/transport_events.hpp"
#include "platform/rtc_stack/ice_transport.hpp"
#include "platform/rtc_stack/network_loop.hpp"

namespace tervol::rtc_stack {
namespace {

constexpr auto ice_test_bound = std::chrono::seconds(20);

using IceWatch = test::TransportEvents<std::string>;

IceConfig ice_loopback_config(bool controlling) {
  IceConfig config;
  config.controlling = controlling;
  config.local_addresses = {"127.0.0.1"};
  return config;
}

Bytes ice_bytes(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Two agents, each on a network loop of its own, and what each reported.
class IceTestPair {
 public:
  IceTestPair() = default;
  IceTestPair(const IceTestPair&) = delete;
  IceTestPair& operator=(const IceTestPair&) = delete;
  ~IceTestPair() {
    loop_.run_and_wait([&] { offerer_.reset(); });
    answer_loop_.run_and_wait([&] { answerer_.reset(); });
  }

  std::unique_ptr<IceTransport> make(IceConfig config, IceWatch& watch) {
    return make_on(loop_, std::move(config), watch);
  }

  static std::unique_ptr<IceTransport> make_on(NetworkLoop& loop, IceConfig config, IceWatch& watch) {
    std::unique_ptr<IceTransport> made;
    loop.run_and_wait([&] {
      auto created = IceTransport::create(loop, std::move(config));
      ASSERT_TRUE(created.ok()) << created.error().text();
      made = std::move(created.value());
      watch.attach(*made);
    });
    return made;
  }

  std::optional<IceLocalDescription> gather(IceTransport& ice) { return gather_on(loop_, ice); }

  static std::optional<IceLocalDescription> gather_on(NetworkLoop& loop, IceTransport& ice) {
    std::promise<core::Result<IceLocalDescription>> done;
    loop.run_and_wait([&] { ice.gather([&](core::Result<IceLocalDescription> got) { done.set_value(got); }); });
    auto future = done.get_future();
    if (future.wait_for(ice_test_bound) != std::future_status::ready) return std::nullopt;
    auto got = future.get();
    if (!got) return std::nullopt;
    return got.value();
  }

  // Both sides gathered, descriptions exchanged by hand, both connected.
  void connect(std::chrono::milliseconds offerer_silence_limit = {}) {
    auto offerer_config = ice_loopback_config(true);
    offerer_config.silence_limit = offerer_silence_limit;
    offerer_ = make(std::move(offerer_config), offerer_watch_);
    answerer_ = make_on(answer_loop_, ice_loopback_config(false), answerer_watch_);
    const auto offer = gather(*offerer_);
    const auto answer = gather_on(answer_loop_, *answerer_);
    ASSERT_TRUE(offer && answer);
    for (const auto* description : {&*offer, &*answer}) {
      ASSERT_FALSE(description->candidates.empty());
      for (const auto& line : description->candidates) {
        EXPECT_TRUE(line.starts_with("candidate:")) << line;
        EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
      }
    }
    answer_loop_.run_and_wait([&] {
      auto at_answerer = answerer_->set_remote(offer->ufrag, offer->pwd, offer->candidates);
      ASSERT_TRUE(at_answerer.ok()) << at_answerer.error().text();
      EXPECT_EQ(*at_answerer, offer->candidates.size());
    });
    loop_.run_and_wait([&] {
      auto at_offerer = offerer_->set_remote(answer->ufrag, answer->pwd, answer->candidates);
      ASSERT_TRUE(at_offerer.ok()) << at_offerer.error().text();
    });
    ASSERT_TRUE(offerer_watch_.wait_state(TransportState::connected));
    ASSERT_TRUE(answerer_watch_.wait_state(TransportState::connected));
  }

  // The peer vanishes right after connecting, and the offerer must fail.
  void expect_failed_when_peer_vanishes(bool destroyed, bool traffic);

 protected:
  NetworkLoop loop_;
  // The answerer has a thread of its own, so that it can be frozen like a peer whose link dropped.
  NetworkLoop answer_loop_;
  IceWatch offerer_watch_;
  IceWatch answerer_watch_;
  std::unique_ptr<IceTransport> offerer_;
  std::unique_ptr<IceTransport> answerer_;
};

class IceTransportTest : public ::testing::Test, public IceTestPair {};

TEST_F(IceTransportTest, ConnectsOnLoopbackAndCarriesDatagramsBothWays) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::vector<std::string> sizes = {std::string(1, 'a'), std::string(100, 'b'), std::string(1200, 'c')};
  loop_.run_and_wait([&] {
    for (const auto& packet : sizes) EXPECT_TRUE(offerer_->send(ice_bytes(packet)));
    EXPECT_FALSE(offerer_->send(Bytes()));
    EXPECT_FALSE(offerer_->send(Bytes(reinterpret_cast<const std::uint8_t*>(""), IceTransport::max_datagram + 1)));
    EXPECT_EQ(offerer_->selected_candidate_types(), (IcePairTypes{"host", "host"}));
  });
  answer_loop_.run_and_wait([&] {
    for (const auto& packet : sizes) EXPECT_TRUE(answerer_->send(ice_bytes(packet + "!")));
    EXPECT_EQ(answerer_->selected_candidate_types(), (IcePairTypes{"host", "host"}));
  });
  // Datagrams on loopback are not lost at this rate; their order is kept by the one socket.
  ASSERT_TRUE(answerer_watch_.wait_packets(sizes.size()));
  ASSERT_TRUE(offerer_watch_.wait_packets(sizes.size()));
  EXPECT_EQ(answerer_watch_.packets(), sizes);
  auto back = offerer_watch_.packets();
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(back[i], sizes[i] + "!");
}

// Held sends leave together on the selected pair's socket; the peer still gets each datagram
// on its own, in order, mixed sizes included.
TEST_F(IceTransportTest, HeldSendsArriveAsTheSameDatagramsInOrder) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 90; ++i) {
    const std::size_t size = i == 30 ? 300 : i % 40 == 39 ? 20 : 1237;
    sent.push_back(std::to_string(i) + std::string(size, 'h'));
  }
  loop_.run_and_wait([&] {
    const HeldSends together(*offerer_);
    for (const auto& packet : sent) EXPECT_TRUE(offerer_->send(ice_bytes(packet)));
  });
  ASSERT_TRUE(answerer_watch_.wait_packets(sent.size()));
  EXPECT_EQ(answerer_watch_.packets(), sent);
}

// What is held when the transport closes still leaves: a close that follows incoming traffic in
// the same loop turn (sends are held until the turn ends) must not swallow the goodbyes of the
// layers above.
TEST_F(IceTransportTest, SendsHeldAtCloseStillLeave) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::vector<std::string> sent = {"shutdown", "close_notify"};
  loop_.run_and_wait([&] {
    offerer_->hold_sends();
    for (const auto& packet : sent) EXPECT_TRUE(offerer_->send(ice_bytes(packet)));
    offerer_->close();
  });
  ASSERT_TRUE(answerer_watch_.wait_packets(sent.size()));
  EXPECT_EQ(answerer_watch_.packets(), sent);
}

// The peer vanishes without a word: its agent is destroyed (its port then refuses packets), or
// its thread stops (its port stays open and nothing answers, as when a link drops). Either way
// it stops answering consent checks. The bound is the test's patience, not the figure, which
// the printed line reports.
void IceTestPair::expect_failed_when_peer_vanishes(bool destroyed, bool traffic) {
  const std::string name = std::string(destroyed ? "destroyed" : "frozen") + (traffic ? ", with traffic" : ", idle");
  ASSERT_NO_FATAL_FAILURE(connect());
  LoopTimer sender(loop_);
  std::function<void()> tick = [&] {
    offerer_->send(ice_bytes("ping"));
    sender.start(std::chrono::milliseconds(100), tick);
  };
  std::promise<void> thaw;
  const auto vanished = std::chrono::steady_clock::now();
  if (destroyed) {
    answer_loop_.run_and_wait([&] { answerer_.reset(); });
  } else {
    answer_loop_.post([frozen = thaw.get_future().share()] { frozen.wait(); });
  }
  if (traffic) loop_.run_and_wait([&] { tick(); });
  EXPECT_TRUE(offerer_watch_.wait_state(TransportState::failed));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - vanished);
  std::cout << "[ silent peer ] " << name << ": failed after " << took.count() << " ms\n";
  thaw.set_value();
  loop_.run_and_wait([&] {
    sender.cancel();
    EXPECT_FALSE(offerer_->send(ice_bytes("late")));
    offerer_.reset();
  });
  answer_loop_.run_and_wait([&] { answerer_.reset(); });
}

// Each way waits on libnice's consent checks (about 10 s): the four run side by side, each on a
// pair of agents and loops of its own.
TEST(IceVanishingPeer, IsReportedFailedEveryWay) {
  struct Way {
    const char* name;
    bool destroyed;
    bool traffic;
  };
  const std::vector<Way> ways = {{"agent destroyed, idle", true, false},
                                 {"agent destroyed, with traffic", true, true},
                                 {"frozen, idle", false, false},
                                 {"frozen, with traffic", false, true}};
  std::vector<std::thread> runs;
  for (const Way& way : ways) {
    runs.emplace_back([way] {
      SCOPED_TRACE(way.name);
      IceTestPair pair;
      pair.expect_failed_when_peer_vanishes(way.destroyed, way.traffic);
    });
  }
  for (auto& run : runs) run.join();
}

// With a silence limit, datagrams keep the transport connected however long it lasts, and the
// first silence as long as the limit fails it (consent checks alone would take 7 to 10 s).
TEST_F(IceTransportTest, ASilenceAsLongAsTheLimitFailsTheTransport) {
  ASSERT_NO_FATAL_FAILURE(connect(std::chrono::milliseconds(1500)));
  LoopTimer sender(answer_loop_);
  int left = 12;  // one every 250 ms: twice the limit
  std::function<void()> tick = [&] {
    if (left-- <= 0) return;
    answerer_->send(ice_bytes("ping"));
    sender.start(std::chrono::milliseconds(250), tick);
  };
  answer_loop_.run_and_wait([&] { tick(); });
  ASSERT_TRUE(offerer_watch_.wait_packets(12));
  EXPECT_EQ(offerer_watch_.states(), std::vector<TransportState>{TransportState::connected});
  // The answerer still answers consent checks: only the silence of its datagrams counts.
  EXPECT_TRUE(offerer_watch_.wait_state(TransportState::failed));
  answer_loop_.run_and_wait([&] { sender.cancel(); });
}

struct HostileLine {
  const char* name;
  std::string line;
};

TEST_F(IceTransportTest, UnusableCandidateLinesAreSkipped) {
  const std::vector<HostileLine> table = {
      {"empty", ""},
      {"no prefix", "1 1 UDP 2013266431 127.0.0.1 40000 typ host"},
      {"other attribute", "a=ice-ufrag:abcd"},
      {"truncated", "candidate:1 1 UDP"},
      {"mdns name", "candidate:1 1 UDP 2013266431 5f1c0a2e-1b7c.local 40000 typ host"},
      {"tcp", "candidate:1 1 TCP 2013266431 127.0.0.1 9 typ host tcptype active"},
      {"second component", "candidate:1 2 UDP 2013266431 127.0.0.1 40000 typ host"},
      {"port zero", "candidate:1 1 UDP 2013266431 127.0.0.1 0 typ host"},
      {"port too large", "candidate:1 1 UDP 2013266431 127.0.0.1 70000 typ host"},
      {"negative port", "candidate:1 1 UDP 2013266431 127.0.0.1 -5 typ host"},
      {"bad address", "candidate:1 1 UDP 2013266431 999.1.1.1 40000 typ host"},
      {"unknown type", "candidate:1 1 UDP 2013266431 127.0.0.1 40000 typ nonsense"},
      {"embedded line",
       "candidate:1 1 UDP 2013266431 127.0.0.1 40000 typ host\r\na=candidate:2 1 UDP 1 127.0.0.1 40001 typ host"},
      {"nul byte", std::string("candidate:1 1 UDP 2013266431 127.0.0.1\0 40000 typ host", 52)},
      {"huge", "candidate:1 1 UDP 2013266431 127.0.0.1 40000 typ host " + std::string(100'000, 'x')},
      {"only spaces", "candidate:                    "},
      {"high bytes", "candidate:1 1 UDP 2013266431 127.0.0.1 40000 typ \xff\xfe"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    IceWatch watch;
    auto ice = make(ice_loopback_config(true), watch);
    ASSERT_TRUE(gather(*ice));
    loop_.run_and_wait([&] {
      auto used = ice->set_remote("abcd", "0123456789abcdefghijkl", {row.line});
      ASSERT_TRUE(used.ok()) << used.error().text();
      EXPECT_EQ(*used, 0u) << row.name;
      ice.reset();
    });
  }
}

TEST_F(IceTransportTest, BadRemoteDescriptionsAreRefused) {
  const std::string good_pwd = "0123456789abcdefghijkl";
  struct Row {
    const char* name;
    std::string ufrag;
    std::string pwd;
    std::size_t candidates;
  };
  const std::vector<Row> table = {
      {"short ufrag", "abc", good_pwd, 0},
      {"short password", "abcd", "0123456789", 0},
      {"ufrag with space", "ab cd", good_pwd, 0},
      {"password with colon", "abcd", good_pwd + ":x", 0},
      {"ufrag too long", std::string(257, 'u'), good_pwd, 0},
      {"too many candidates", "abcd", good_pwd, IceTransport::max_remote_candidates + 1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    IceWatch watch;
    auto ice = make(ice_loopback_config(false), watch);
    ASSERT_TRUE(gather(*ice));
    const std::vector<std::string> lines(row.candidates, "candidate:1 1 UDP 2013266431 127.0.0.1 40000 typ host");
    loop_.run_and_wait([&] {
      EXPECT_FALSE(ice->set_remote(row.ufrag, row.pwd, lines).ok()) << row.name;
      ice.reset();
    });
  }
  IceWatch watch;
  auto ice = make(ice_loopback_config(false), watch);
  loop_.run_and_wait([&] {
    EXPECT_FALSE(ice->set_remote("abcd", good_pwd, {}).ok()) << "before gathering";
    ice.reset();
  });
}

TEST_F(IceTransportTest, ServerNamesAreRefusedAtCreation) {
  loop_.run_and_wait([&] {
    IceConfig stun = ice_loopback_config(true);
    stun.stun = IceEndpoint{"stun.example.org", 3478};
    EXPECT_FALSE(IceTransport::create(loop_, stun).ok());
    IceConfig turn = ice_loopback_config(true);
    turn.relays.push_back(TurnRelay{{"turn.example.org", 3478}, "user", "pass"});
    EXPECT_FALSE(IceTransport::create(loop_, turn).ok());
    IceConfig local = ice_loopback_config(true);
    local.local_addresses = {"localhost"};
    EXPECT_FALSE(IceTransport::create(loop_, local).ok());
  });
}

TEST_F(IceTransportTest, RelayPolicyWithoutRelaysGathersNothing) {
  IceConfig config = ice_loopback_config(true);
  config.policy = rtc::IcePolicy::relay;
  offerer_ = make(config, offerer_watch_);
  const auto offer = gather(*offerer_);
  ASSERT_TRUE(offer);
  EXPECT_TRUE(offer->candidates.empty());
  EXPECT_FALSE(offer->ufrag.empty());
}

TEST_F(IceTransportTest, CloseTwiceReportsClosedOnce) {
  ASSERT_NO_FATAL_FAILURE(connect());
  loop_.run_and_wait([&] {
    offerer_->close();
    offerer_->close();
    EXPECT_EQ(offerer_->state(), TransportState::closed);
    EXPECT_FALSE(offerer_->send(ice_bytes("after close")));
    EXPECT_FALSE(offerer_->selected_candidate_types());
    EXPECT_FALSE(offerer_->set_remote("abcd", "0123456789abcdefghijkl", {}).ok());
  });
  loop_.run_and_wait([] {});
  EXPECT_EQ(offerer_watch_.states(), (std::vector<TransportState>{TransportState::connected, TransportState::closed}));
}

// A handler may close its own transport, even inside libnice's signal or receive callback.
TEST_F(IceTransportTest, HandlersMayCloseTheirTransport) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::promise<void> closed;
  answer_loop_.run_and_wait([&] {
    answerer_->on_state([&](TransportState state) {
      if (state == TransportState::closed) closed.set_value();
    });
    answerer_->on_receive([&](Bytes) { answerer_->close(); });
  });
  loop_.run_and_wait([&] { EXPECT_TRUE(offerer_->send(ice_bytes("bye"))); });
  ASSERT_EQ(closed.get_future().wait_for(ice_test_bound), std::future_status::ready);

  IceWatch watch;
  std::promise<void> closed_on_connect;
  auto offerer = make(ice_loopback_config(true), watch);
  auto answerer = make_on(answer_loop_, ice_loopback_config(false), watch);
  loop_.run_and_wait([&] {
    offerer->on_state([&](TransportState state) {
      if (state == TransportState::connected) offerer->close();
      if (state == TransportState::closed) closed_on_connect.set_value();
    });
  });
  const auto offer = gather(*offerer);
  const auto answer = gather_on(answer_loop_, *answerer);
  ASSERT_TRUE(offer && answer);
  answer_loop_.run_and_wait(
      [&] { EXPECT_TRUE(answerer->set_remote(offer->ufrag, offer->pwd, offer->candidates).ok()); });
  loop_.run_and_wait([&] { EXPECT_TRUE(offerer->set_remote(answer->ufrag, answer->pwd, answer->candidates).ok()); });
  ASSERT_EQ(closed_on_connect.get_future().wait_for(ice_test_bound), std::future_status::ready);
  loop_.run_and_wait([&] { offerer.reset(); });
  answer_loop_.run_and_wait([&] { answerer.reset(); });
}

TEST_F(IceTransportTest, DestroyedWhileGatheringNeverCallsBack) {
  // A STUN server on loopback that never answers keeps gathering going for seconds.
  IceConfig config = ice_loopback_config(true);
  config.stun = IceEndpoint{"127.0.0.1", 9};
  std::atomic<int> called{0};
  for (const bool close_first : {false, true}) {
    offerer_ = make(config, offerer_watch_);
    loop_.run_and_wait([&] {
      offerer_->gather([&](core::Result<IceLocalDescription>) { ++called; });
      if (close_first) offerer_->close();
      offerer_.reset();
    });
  }
  // Whatever the agents had scheduled runs (or is dropped) before these finish.
  for (int i = 0; i < 5; ++i) loop_.run_and_wait([] {});
  EXPECT_EQ(called.load(), 0);
}

}  // namespace
}  // namespace tervol::rtc_stack
