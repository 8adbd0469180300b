#pragma once
// Two datagram transports joined in memory on a NetworkLoop, standing in for ICE below the
// DTLS and SCTP layers: what one side sends the other receives, later, on the loop's thread.
// A test may drop packets (to make a layer retransmit) or cut the link.
//
// Create, use and destroy on the loop's thread (loop.run_and_wait).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/transport.hpp"

namespace tervol::test {

class MemoryLink final : public rtc_stack::Transport, public std::enable_shared_from_this<MemoryLink> {
 public:
  // Decides, for each packet sent, whether it is lost; null keeps every packet.
  using Loss = std::function<bool(rtc_stack::Bytes packet)>;

  struct Pair {
    std::shared_ptr<MemoryLink> a;
    std::shared_ptr<MemoryLink> b;
  };

  // Both ends report connected (later, on the loop) unless `connected` is false.
  static Pair make_pair(rtc_stack::NetworkLoop& loop, bool connected = true) {
    Pair pair{std::shared_ptr<MemoryLink>(new MemoryLink(loop)), std::shared_ptr<MemoryLink>(new MemoryLink(loop))};
    pair.a->peer_ = pair.b;
    pair.b->peer_ = pair.a;
    if (connected) {
      for (auto& end : {pair.a, pair.b}) {
        loop.post([weak = std::weak_ptr<MemoryLink>(end)] {
          if (auto link = weak.lock()) link->change_state(rtc_stack::TransportState::connected);
        });
      }
    }
    return pair;
  }

  bool send(rtc_stack::Bytes packet) override {
    if (state() != rtc_stack::TransportState::connected) return false;
    ++sent_;
    if (cut_ || (loss_ && loss_(packet))) return true;
    loop_.post([peer = peer_, copy = std::vector<std::uint8_t>(packet.begin(), packet.end())] {
      if (auto link = peer.lock(); link && !link->cut_) link->deliver(copy);
    });
    return true;
  }

  void close() override { change_state(rtc_stack::TransportState::closed); }

  // Packets this end sends from now on are lost when `loss` says so.
  void set_loss(Loss loss) { loss_ = std::move(loss); }
  // Nothing passes either way any more, silently (a pulled cable): only the layers above can tell.
  void cut() {
    cut_ = true;
    if (auto peer = peer_.lock()) peer->cut_ = true;
  }
  void report(rtc_stack::TransportState state) { change_state(state); }
  // Hands `packet` to this end's layer above at once, as a datagram read in the current loop turn.
  void inject(rtc_stack::Bytes packet) { deliver(packet); }
  [[nodiscard]] std::uint64_t packets_sent() const { return sent_; }

 private:
  explicit MemoryLink(rtc_stack::NetworkLoop& loop) : loop_(loop) {}

  rtc_stack::NetworkLoop& loop_;
  std::weak_ptr<MemoryLink> peer_;
  Loss loss_;
  bool cut_ = false;
  std::uint64_t sent_ = 0;
};

}  // namespace tervol::test
