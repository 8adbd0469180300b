// The peer connection's life without a peer: configuration checks, negotiation steps on one
// side, and closing. Nothing here resolves a name or sends a packet (no STUN or TURN server is
// configured, no remote candidate is ever given).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "core/asio.hpp"
#include "rtc/async_ops.hpp"
#include "session/relay_route.hpp"
#include "session/peer.hpp"
using namespace std::chrono_literals;
using namespace tervol;

namespace {

// One value from a stack thread, waited for with a limit.
template <class T>
class Box {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
    }
    cv_.notify_all();
  }
  std::optional<T> take(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

rtc::IceServer turn(std::string url, std::string user, std::string credential,
                       rtc::CredentialKind kind = rtc::CredentialKind::password) {
  return {{std::move(url)}, std::move(user), std::move(credential), kind};
}

void close_and_wait(const rtc::PeerConnectionPtr& pc) {
  Box<bool> closed;
  pc->close([&closed] { closed.put(true); });
  ASSERT_TRUE(closed.take());
}

// Runs a coroutine on a private loop until it ends (bounded).
template <class Body>
void run_coroutine(Body body) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    finished = true;
    if (e) std::rethrow_exception(e);
  });
  io.run_for(20s);
  ASSERT_TRUE(finished);
}

class PeerConnectionStack : public ::testing::Test {
 protected:
  core::Result<rtc::PeerConnectionPtr> create(const rtc::PeerConfig& config) {
    return rtc_stack::create_stack_peer_connection(config);
  }
};

}  // namespace

TEST_F(PeerConnectionStack, refuses_ice_servers_the_stack_cannot_use) {
  struct Row {
    rtc::IceServer server;
    const char* error;
  };
  const Row rows[] = {
      {{{"stun:"}, "", "", rtc::CredentialKind::none}, "URL de servidor ICE no válida: stun:"},
      {{{"http://example.org"}, "", "", rtc::CredentialKind::none},
       "URL de servidor ICE no válida: http://example.org"},
      {turn("turn:127.0.0.1:3478", "", "c2VjcmV0"),
       "el servidor TURN turn:127.0.0.1:3478 necesita usuario y contraseña"},
      {turn("turn:127.0.0.1:3478", "1700000000", ""),
       "el servidor TURN turn:127.0.0.1:3478 necesita usuario y contraseña"},
      {turn("turns:127.0.0.1", "1700000000", "c2VjcmV0", rtc::CredentialKind::none),
       "el servidor TURN turns:127.0.0.1 necesita usuario y contraseña"},
  };
  for (const auto& row : rows) {
    auto built = create({{row.server}, rtc::IcePolicy::all});
    ASSERT_FALSE(built.ok()) << row.error;
    EXPECT_EQ(built.error().text(), row.error);
  }
}

TEST_F(PeerConnectionStack, relay_only_without_a_turn_server_still_builds) {
  auto built = create({{}, rtc::IcePolicy::relay});
  ASSERT_TRUE(built.ok()) << built.error().chain();
  close_and_wait(*built);
}

TEST_F(PeerConnectionStack, offer_lists_every_candidate_once_gathering_is_complete) {
  auto built = create({});
  ASSERT_TRUE(built.ok()) << built.error().chain();
  auto pc = *built;
  ASSERT_TRUE(pc->create_data_channel("video", false).ok());
  ASSERT_TRUE(pc->create_data_channel("input", true).ok());
  EXPECT_EQ(pc->state(), rtc::PeerState::fresh);
  EXPECT_FALSE(pc->local_description().has_value());

  run_coroutine([pc]() -> awaitable<void> {
    auto offer = co_await rtc::async_create_offer(pc);
    EXPECT_TRUE(offer.ok());
    if (!offer) co_return;
    EXPECT_EQ(offer->type, rtc::SdpType::offer);
    EXPECT_NE(offer->sdp.find("webrtc-datachannel"), std::string::npos);
    rtc::SessionDescription local = *offer;
    auto set = co_await rtc::async_set_local_description(pc, std::move(local));
    EXPECT_TRUE(set.ok());
    auto sdp = co_await session::gathered_local_sdp(pc);
    EXPECT_TRUE(sdp.ok());
    if (sdp) {
      EXPECT_NE(sdp->find("a=candidate"), std::string::npos);
    }
    // Asked again once gathering is over: answered at once, not left waiting for a notice.
    EXPECT_TRUE(pc->gathering_complete());
    auto again = co_await session::gathered_local_sdp(pc);
    EXPECT_TRUE(again.ok());
    // No pair selected yet: the route is unknown.
    EXPECT_EQ(co_await session::route_kind_text(pc), "desconocida");
  });
  close_and_wait(pc);
}

TEST_F(PeerConnectionStack, refuses_a_description_without_media) {
  auto built = create({});
  ASSERT_TRUE(built.ok());
  for (const char* text : {"no es SDP", "", "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}) {
    Box<core::Status> result;
    (*built)->set_remote_description({rtc::SdpType::offer, text},
                                     [&](core::Status s) { result.put(s); });
    auto status = result.take();
    ASSERT_TRUE(status.has_value());
    ASSERT_FALSE(status->ok()) << text;
    EXPECT_EQ(status->error().text(), "no se pudo aplicar la descripción remota");
  }
  close_and_wait(*built);
}

TEST_F(PeerConnectionStack, close_is_idempotent_and_ends_everything_once) {
  auto built = create({});
  ASSERT_TRUE(built.ok());
  auto pc = *built;
  auto channel = pc->create_data_channel("file", true);
  ASSERT_TRUE(channel.ok());
  std::atomic<int> channel_closes{0};
  std::atomic<int> closed_reports{0};
  std::atomic<int> other_reports{0};
  (*channel)->on_close([&] { ++channel_closes; });
  pc->on_state_change([&](rtc::PeerState s) {
    if (s == rtc::PeerState::closed) {
      ++closed_reports;
    } else {
      ++other_reports;
    }
  });
  Box<bool> gathering_waiter;  // waits on a connection that never gathers
  pc->on_gathering_complete([&] { gathering_waiter.put(true); });

  Box<bool> first, second;
  pc->close([&] { first.put(true); });
  pc->close([&] { second.put(true); });
  ASSERT_TRUE(first.take());
  ASSERT_TRUE(second.take());
  ASSERT_TRUE(gathering_waiter.take());

  EXPECT_EQ(closed_reports, 1);
  EXPECT_EQ(other_reports, 0);
  EXPECT_EQ(channel_closes, 1);
  EXPECT_EQ(pc->state(), rtc::PeerState::closed);
  EXPECT_EQ((*channel)->ready_state(), rtc::ReadyState::closed);
  EXPECT_FALSE((*channel)->send_text("tarde").ok());
  EXPECT_FALSE(pc->local_description().has_value());
  EXPECT_FALSE(pc->selected_candidate_pair().has_value());
  EXPECT_FALSE(pc->create_data_channel("late", true).ok());

  // Everything asked afterwards is answered at once.
  Box<bool> third;
  pc->close([&] { third.put(true); });
  EXPECT_TRUE(third.take(0ms));
  Box<bool> late_offer_failed;
  pc->create_offer([&](core::Result<rtc::SessionDescription> r) {
    late_offer_failed.put(!r.ok());
  });
  EXPECT_EQ(late_offer_failed.take(), true);
  int late_gathering = 0;
  pc->on_gathering_complete([&] { ++late_gathering; });
  EXPECT_EQ(late_gathering, 1);
}

TEST_F(PeerConnectionStack, closing_from_inside_a_handler_does_not_deadlock) {
  auto built = create({});
  ASSERT_TRUE(built.ok());
  auto pc = *built;
  Box<bool> closed;
  std::weak_ptr<rtc::PeerConnection> weak = pc;
  // The offer's completion runs on a stack thread; closing there must return at once.
  pc->on_state_change([&](rtc::PeerState s) {
    if (s == rtc::PeerState::closed) closed.put(true);
  });
  ASSERT_TRUE(pc->create_data_channel("clip", true).ok());
  Box<bool> offered;
  pc->create_offer([weak, &offered](core::Result<rtc::SessionDescription>) {
    if (auto alive = weak.lock()) alive->close();
    offered.put(true);
  });
  ASSERT_TRUE(offered.take());
  ASSERT_TRUE(closed.take());
}

TEST_F(PeerConnectionStack, last_handle_dropped_closes_the_stack) {
  auto built = create({});
  ASSERT_TRUE(built.ok());
  auto channel = (*built)->create_data_channel("screens", true);
  ASSERT_TRUE(channel.ok());
  Box<bool> channel_closed;
  (*channel)->on_close([&] { channel_closed.put(true); });
  built = core::Error("soltado");  // the only handle goes
  ASSERT_TRUE(channel_closed.take());
}
