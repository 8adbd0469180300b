// The SCTP layer of the own WebRTC stack, over the in-memory link: association, messages both
// ways, flow control, stream resets, endings and hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/memory_link.hpp"
#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/sctp_transport.hpp"
#include "platform/rtc_stack/usrsctp_library.hpp"

namespace tervol::rtc_stack {
namespace {

using namespace std::chrono_literals;

struct SctpReceived {
  std::uint16_t stream;
  std::uint32_t ppid;
  std::vector<std::uint8_t> message;
};

// What one end saw; touched on the loop's thread only.
struct SctpEnd {
  std::unique_ptr<SctpTransport> sctp;
  std::vector<TransportState> states;
  std::vector<SctpReceived> received;
  std::size_t received_bytes = 0;
  std::vector<std::uint16_t> resets;
  std::vector<std::pair<std::uint16_t, std::size_t>> lows;  // stream, buffered amount then
  bool keep_messages = true;
};

std::vector<std::uint8_t> sctp_test_message(std::size_t size, std::uint32_t index) {
  std::vector<std::uint8_t> message(size);
  for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(index * 31 + i * 7);
  if (size >= 4) std::memcpy(message.data(), &index, 4);
  return message;
}

// Whether an SCTP packet carries a chunk of `type` (DATA 0, HEARTBEAT 4).
bool sctp_test_has_chunk(Bytes packet, std::uint8_t type) {
  for (std::size_t offset = 12; offset + 4 <= packet.size();) {
    if (packet[offset] == type) return true;
    const std::size_t length = (std::size_t{packet[offset + 2]} << 8) | packet[offset + 3];
    if (length < 4) return false;
    offset += (length + 3) & ~std::size_t{3};
  }
  return false;
}

// The standard CRC32c (Castagnoli, reflected), bit by bit: independent of usrsctp's.
std::uint32_t sctp_test_crc32c(const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xffffffffu;
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

class RtcStackSctp : public ::testing::Test {
 protected:
  void start(SctpTransport::Options a_options = {}, SctpTransport::Options b_options = {}) {
    loop_.run_and_wait([&] { link_ = test::MemoryLink::make_pair(loop_); });
    loop_.run_and_wait([&] {
      make_end(a_, *link_.a, a_options);
      make_end(b_, *link_.b, b_options);
    });
  }

  void make_end(SctpEnd& end, Transport& lower, const SctpTransport::Options& options) {
    end.sctp = std::make_unique<SctpTransport>(loop_, lower, options);
    end.sctp->on_state([&end](TransportState state) { end.states.push_back(state); });
    end.sctp->on_message([&end](std::uint16_t stream, std::uint32_t ppid, Bytes message) {
      end.received_bytes += message.size();
      if (end.keep_messages) end.received.push_back({stream, ppid, {message.begin(), message.end()}});
    });
    end.sctp->on_stream_reset([&end](std::uint16_t stream) { end.resets.push_back(stream); });
    end.sctp->on_buffered_amount_low([&end](std::uint16_t stream) {
      end.lows.emplace_back(stream, end.sctp->buffered_amount(stream));
    });
  }

  // Polls `condition` on the loop until it holds; false after `limit`.
  bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      bool holds = false;
      loop_.run_and_wait([&] { holds = condition(); });
      if (holds) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  bool both_connected() {
    return eventually([&] {
      return a_.sctp->state() == TransportState::connected && b_.sctp->state() == TransportState::connected;
    });
  }

  void TearDown() override {
    loop_.run_and_wait([&] {
      a_.sctp.reset();
      b_.sctp.reset();
      link_ = {};
    });
  }

  NetworkLoop loop_;
  test::MemoryLink::Pair link_;
  SctpEnd a_;
  SctpEnd b_;
};

TEST_F(RtcStackSctp, AssociationComesUpOnBothSidesWithSmallCheckedPackets) {
  std::vector<std::vector<std::uint8_t>> packets;
  loop_.run_and_wait([&] { link_ = test::MemoryLink::make_pair(loop_); });
  loop_.run_and_wait([&] {
    for (auto* link : {link_.a.get(), link_.b.get()}) {
      link->set_loss([&](Bytes packet) {
        packets.emplace_back(packet.begin(), packet.end());
        return false;
      });
    }
    make_end(a_, *link_.a, {});
    make_end(b_, *link_.b, {});
  });
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    EXPECT_EQ(a_.states, std::vector<TransportState>{TransportState::connected});
    EXPECT_EQ(b_.states, std::vector<TransportState>{TransportState::connected});
    auto big = sctp_test_message(64 * 1024, 1);
    EXPECT_TRUE(a_.sctp->send(1, 53, big, false));
  });
  ASSERT_TRUE(eventually([&] { return b_.received.size() == 1; }));
  loop_.run_and_wait([&] {
    ASSERT_FALSE(packets.empty());
    for (auto packet : packets) {
      EXPECT_LE(packet.size(), SctpTransport::path_mtu);
      ASSERT_GE(packet.size(), 12u);
      std::uint32_t carried = 0;
      std::memcpy(&carried, packet.data() + 8, 4);
      std::memset(packet.data() + 8, 0, 4);
      const std::uint32_t crc = sctp_test_crc32c(packet);
      const std::uint8_t little_endian[4] = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                                             static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
      EXPECT_EQ(std::memcmp(&carried, little_endian, 4), 0);
    }
    link_.a->set_loss(nullptr);
    link_.b->set_loss(nullptr);
  });
}

TEST_F(RtcStackSctp, MessagesArriveWholeBothWaysOrderedAndUnordered) {
  start();
  ASSERT_TRUE(both_connected());
  struct Case {
    std::size_t size;
    bool unordered;
  };
  const std::vector<Case> cases = {{1, false}, {1, true}, {1200, false}, {1200, true}, {65536, false}, {65536, true}};
  loop_.run_and_wait([&] {
    std::uint32_t index = 0;
    for (const Case& c : cases) {
      const auto message = sctp_test_message(c.size, index);
      EXPECT_TRUE(a_.sctp->send(static_cast<std::uint16_t>(index), 53, message, c.unordered));
      EXPECT_TRUE(b_.sctp->send(static_cast<std::uint16_t>(index), 57, message, c.unordered));
      ++index;
    }
    // Empty messages go as one byte with PPID 56/57 above this layer; too large ones never go.
    EXPECT_FALSE(a_.sctp->send(0, 53, {}, false));
    EXPECT_FALSE(a_.sctp->send(0, 53, sctp_test_message(65537, 0), false));
    EXPECT_FALSE(a_.sctp->send(Bytes{}));
  });
  ASSERT_TRUE(eventually([&] { return a_.received.size() == cases.size() && b_.received.size() == cases.size(); }));
  loop_.run_and_wait([&] {
    for (auto* end : {&a_, &b_}) {
      for (const auto& got : end->received) {
        ASSERT_LT(got.stream, cases.size());
        EXPECT_EQ(got.ppid, end == &a_ ? 57u : 53u);
        EXPECT_EQ(got.message, sctp_test_message(cases[got.stream].size, got.stream)) << "stream " << got.stream;
      }
    }
  });
}

TEST_F(RtcStackSctp, TwentyMegabytesOfSixteenKilobyteMessagesArriveWholeAndInOrder) {
  start();
  ASSERT_TRUE(both_connected());
  constexpr std::uint32_t kCount = 20 * 64;  // 20 MiB
  loop_.run_and_wait([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(a_.sctp->send(2, 53, sctp_test_message(16384, i), false));
  });
  ASSERT_TRUE(eventually([&] { return b_.received.size() == kCount; }, 60s));
  loop_.run_and_wait([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(b_.received[i].message, sctp_test_message(16384, i)) << i;
    }
    EXPECT_EQ(a_.sctp->buffered_amount(2), 0u);
  });
}

TEST_F(RtcStackSctp, PausedReceiverHoldsTheSenderBackUntilResumed) {
  SctpTransport::Options options;
  options.send_buffer = 256 * 1024;
  options.receive_buffer = 256 * 1024;
  start(options, options);
  ASSERT_TRUE(both_connected());
  constexpr std::uint32_t kCount = 256;  // 4 MiB, far more than both buffers hold
  loop_.run_and_wait([&] {
    b_.sctp->pause_receiving();
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(a_.sctp->send(4, 53, sctp_test_message(16384, i), false));
  });
  // Nothing may arrive while paused, and the sender keeps what the window does not take.
  EXPECT_FALSE(eventually([&] { return !b_.received.empty(); }, 1s));
  loop_.run_and_wait([&] {
    EXPECT_GT(a_.sctp->buffered_amount(4), 2u * 1024 * 1024);
    EXPECT_EQ(a_.sctp->state(), TransportState::connected);
    b_.sctp->resume_receiving();
  });
  ASSERT_TRUE(eventually([&] { return b_.received.size() == kCount; }, 60s));
  loop_.run_and_wait([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(b_.received[i].message, sctp_test_message(16384, i));
    EXPECT_EQ(a_.sctp->buffered_amount(4), 0u);
  });
}

TEST_F(RtcStackSctp, BufferedAmountLowFiresAtItsThreshold) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    a_.sctp->set_buffered_amount_low(3, 64 * 1024);
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_TRUE(a_.sctp->send(3, 53, sctp_test_message(16384, i), false));
    EXPECT_GT(a_.sctp->buffered_amount(3), 64u * 1024);
  });
  ASSERT_TRUE(eventually([&] { return !a_.lows.empty(); }, 30s));
  loop_.run_and_wait([&] {
    EXPECT_EQ(a_.lows.front().first, 3);
    EXPECT_LE(a_.lows.front().second, 64u * 1024);
  });
  ASSERT_TRUE(eventually([&] { return b_.received.size() == 512; }, 30s));
}

TEST_F(RtcStackSctp, ResetStreamIsSeenByThePeerAndAnswered) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    EXPECT_TRUE(a_.sctp->send(7, 51, sctp_test_message(10, 7), false));
    a_.sctp->reset_stream(7);
  });
  ASSERT_TRUE(eventually([&] { return b_.resets.size() == 1 && a_.resets.size() == 1; }));
  loop_.run_and_wait([&] {
    EXPECT_EQ(b_.resets.front(), 7);
    EXPECT_EQ(a_.resets.front(), 7);
    ASSERT_EQ(b_.received.size(), 1u);  // the message queued before the reset went first
    // The stream can be used again after both sides reset it.
    EXPECT_TRUE(b_.sctp->send(7, 51, sctp_test_message(10, 8), false));
  });
  ASSERT_TRUE(eventually([&] { return a_.received.size() == 1; }));
}

TEST_F(RtcStackSctp, CloseIsSeenByThePeerPromptly) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    a_.sctp->close();
    a_.sctp->close();
    EXPECT_EQ(a_.sctp->state(), TransportState::closed);
  });
  ASSERT_TRUE(eventually([&] { return b_.sctp->state() == TransportState::closed; }));
  loop_.run_and_wait([&] {
    EXPECT_EQ(a_.states.back(), TransportState::closed);
    EXPECT_EQ(b_.states.back(), TransportState::closed);
    EXPECT_FALSE(b_.sctp->send(0, 53, sctp_test_message(10, 0), false));
  });
}

TEST_F(RtcStackSctp, CutLinkFailsBothSidesThroughHeartbeats) {
  SctpTransport::Options options;
  options.heartbeat_interval = 100ms;
  options.max_retransmissions = 2;
  options.rto_max = 200ms;
  start(options, options);
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] { link_.a->cut(); });
  ASSERT_TRUE(eventually([&] {
    return a_.sctp->state() == TransportState::failed && b_.sctp->state() == TransportState::failed;
  }, 60s));
}

// usrsctp has no timer thread: its retransmission timer runs only because the loop ticks.
TEST_F(RtcStackSctp, LostMessageIsRetransmittedOnTheLoopsTicks) {
  start();
  ASSERT_TRUE(both_connected());
  int dropped = 0;
  loop_.run_and_wait([&] {
    EXPECT_TRUE(usrsctp_library::ticking(loop_));
    link_.a->set_loss([&](Bytes packet) {
      if (dropped > 0 || !sctp_test_has_chunk(packet, 0)) return false;
      ++dropped;
      return true;
    });
    EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(100, 1), false));
  });
  ASSERT_TRUE(eventually([&] { return !b_.received.empty(); }));
  loop_.run_and_wait([&] {
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(b_.received[0].message, sctp_test_message(100, 1));
    // The transports send again as they close, after this test's locals are gone.
    link_.a->set_loss(nullptr);
  });
}

// A burst of datagrams is handed up in one turn of the loop (libnice reads its socket dry before
// anything else runs): each message must reach its handler as its last packet comes in, not once
// the burst is over.
TEST_F(RtcStackSctp, MessagesOfABurstArriveBeforeTheBurstEnds) {
  start();
  ASSERT_TRUE(both_connected());
  std::vector<std::vector<std::uint8_t>> held;
  loop_.run_and_wait([&] {
    link_.a->set_loss([&](Bytes packet) {
      if (!sctp_test_has_chunk(packet, 0)) return false;
      held.emplace_back(packet.begin(), packet.end());
      return true;
    });
    // Two packets each, within the initial congestion window.
    EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(1500, 1), false));
    EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(1500, 2), false));
  });
  ASSERT_TRUE(eventually([&] { return held.size() >= 3; }));
  std::vector<std::size_t> received_after;  // messages received after each packet
  loop_.run_and_wait([&] {
    link_.a->set_loss(nullptr);
    for (const auto& packet : held) {
      link_.b->inject(packet);
      received_after.push_back(b_.received.size());
    }
  });
  ASSERT_FALSE(received_after.empty());
  EXPECT_GE(received_after[received_after.size() - 2], 1U) << "first message waited for the burst's end";
  EXPECT_EQ(received_after.back(), 2U);
  ASSERT_TRUE(eventually([&] { return b_.received.size() == 2; }));
  loop_.run_and_wait([&] { EXPECT_EQ(b_.received[1].message, sctp_test_message(1500, 2)); });
}

// An idle association ticks coarsely; its heartbeats must still go out.
TEST_F(RtcStackSctp, IdleAssociationKeepsSendingHeartbeats) {
  SctpTransport::Options options;
  options.heartbeat_interval = 100ms;
  options.rto_max = 200ms;
  start(options, options);
  ASSERT_TRUE(both_connected());
  std::atomic<int> heartbeats = 0;
  loop_.run_and_wait([&] {
    link_.a->set_loss([&](Bytes packet) {
      if (sctp_test_has_chunk(packet, 4)) ++heartbeats;
      return false;
    });
  });
  ASSERT_TRUE(eventually([&] { return heartbeats.load() >= 3; }));
  loop_.run_and_wait([&] {
    EXPECT_EQ(a_.sctp->state(), TransportState::connected);
    EXPECT_EQ(b_.sctp->state(), TransportState::connected);
    // The transports send again as they close, after this test's locals are gone.
    link_.a->set_loss(nullptr);
  });
}

// With its last association gone the loop stops ticking, and usrsctp has no socket left: it
// finishes, and starts again for the next association.
TEST_F(RtcStackSctp, WithoutAssociationsNothingTicksAndUsrsctpFinishes) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    EXPECT_TRUE(usrsctp_library::ticking(loop_));
    a_.sctp.reset();
    EXPECT_TRUE(usrsctp_library::ticking(loop_));
    b_.sctp.reset();
    EXPECT_FALSE(usrsctp_library::ticking(loop_));
    link_ = {};
  });
  EXPECT_TRUE(usrsctp_library::finish());
  a_ = {};
  b_ = {};
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    EXPECT_TRUE(usrsctp_library::ticking(loop_));
    EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(100, 2), false));
  });
  ASSERT_TRUE(eventually([&] { return !b_.received.empty(); }));
}

TEST_F(RtcStackSctp, GarbageFromBelowIsIgnored) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    std::mt19937 random(27);
    std::vector<std::vector<std::uint8_t>> garbage = {{}, {0x13}, std::vector<std::uint8_t>(12, 0),
                                                      std::vector<std::uint8_t>(1500, 0xff)};
    // A common header with the right ports and random chunks after it.
    for (int i = 0; i < 200; ++i) {
      std::vector<std::uint8_t> packet(12 + random() % 400);
      for (auto& byte : packet) byte = static_cast<std::uint8_t>(random());
      packet[0] = 0x13, packet[1] = 0x88, packet[2] = 0x13, packet[3] = 0x88;
      garbage.push_back(std::move(packet));
    }
    for (const auto& packet : garbage) link_.a->send(packet);
  });
  loop_.run_and_wait([&] { EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(100, 1), false)); });
  ASSERT_TRUE(eventually([&] { return b_.received.size() == 1 || b_.sctp->state() != TransportState::connected; }));
  loop_.run_and_wait([&] { EXPECT_EQ(b_.sctp->state(), TransportState::connected); });
}

TEST_F(RtcStackSctp, OversizedIncomingMessageAbortsTheAssociation) {
  SctpTransport::Options large;
  large.max_message_size = 256 * 1024;
  start(large, {});
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] { EXPECT_TRUE(a_.sctp->send(1, 53, sctp_test_message(100 * 1024, 1), false)); });
  ASSERT_TRUE(eventually([&] {
    return a_.sctp->state() == TransportState::failed && b_.sctp->state() == TransportState::failed;
  }));
  loop_.run_and_wait([&] { EXPECT_TRUE(b_.received.empty()); });
}

TEST_F(RtcStackSctp, DestroyingWithTrafficInFlightIsClean) {
  start();
  ASSERT_TRUE(both_connected());
  loop_.run_and_wait([&] {
    for (std::uint32_t i = 0; i < 256; ++i) {
      a_.sctp->send(1, 53, sctp_test_message(16384, i), false);
      b_.sctp->send(1, 53, sctp_test_message(16384, i), true);
    }
  });
  loop_.run_and_wait([&] { a_.sctp.reset(); });
  ASSERT_TRUE(eventually([&] { return b_.sctp->state() == TransportState::failed; }));
}

// Not a check: the figures behind the default buffer sizes. Run with
// --gtest_also_run_disabled_tests --gtest_filter='*MeasureBuffers*'.
TEST_F(RtcStackSctp, DISABLED_MeasureBuffers) {
  for (int kib : {128, 256, 512, 1024, 2048, 4096}) {
    SctpTransport::Options options;
    options.send_buffer = kib * 1024;
    options.receive_buffer = kib * 1024;
    start(options, options);
    ASSERT_TRUE(both_connected());
    constexpr std::uint32_t kCount = 100 * 1000 * 1000 / 16000;
    const auto message = sctp_test_message(16000, 0);
    b_.keep_messages = false;
    const auto begin = std::chrono::steady_clock::now();
    loop_.run_and_wait([&] {
      for (std::uint32_t i = 0; i < kCount; ++i) a_.sctp->send(1, 53, message, false);
    });
    ASSERT_TRUE(eventually([&] { return b_.received_bytes == std::size_t{kCount} * 16000; }, 120s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("buffers %5d KiB: %.1f MB/s\n", kib, 100.0 / seconds);
    TearDown();
    a_ = {};
    b_ = {};
  }
}

}  // namespace
}  // namespace tervol::rtc_stack
