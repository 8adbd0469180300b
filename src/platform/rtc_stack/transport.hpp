#pragma once
// One layer of the own WebRTC stack's transports: ICE carries DTLS records, DTLS carries SCTP
// packets. Each layer is a small object with a state, a way down (send) and a way up (the
// receive handler), and it owns nothing of the layers beside it: the connection that builds the
// chain keeps every layer alive and destroys them top first.
//
// Threads: created, called and destroyed on its NetworkLoop's thread, which is also where its
// handlers run. A handler may call send() and close() on any layer of the chain but must not
// destroy one (post the destruction instead).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tervol::rtc_stack {

enum class TransportState { connecting, connected, failed, closed };
[[nodiscard]] std::string_view to_string(TransportState state);

using Bytes = std::span<const std::uint8_t>;

class Transport {
 public:
  using Receiver = std::function<void(Bytes packet)>;
  using StateHandler = std::function<void(TransportState state)>;

  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one packet (a datagram for the layer below). False when it cannot be sent: not
  // connected, too large, or the layer below refused it. A datagram layer may still lose it.
  virtual bool send(Bytes packet) = 0;

  // Ends the transport: tells the peer where the protocol has a way to (close_notify, SHUTDOWN),
  // then reports closed. Idempotent; nothing is received or reported after closed.
  virtual void close() = 0;

  // Packets sent between hold_sends() and the matching release_sends() may be held and leave
  // together, in fewer system calls; pairs nest, and the outermost release sends what is held.
  // A layer that passes packets down passes these calls down too.
  virtual void hold_sends() {}
  virtual void release_sends() {}

  [[nodiscard]] TransportState state() const { return state_; }

  void on_receive(Receiver receiver) { receiver_ = std::move(receiver); }
  // Called for each change of state; failed and closed are final (the first of them wins).
  void on_state(StateHandler handler) { state_handler_ = std::move(handler); }

 protected:
  Transport() = default;

  // For implementations: hand one received packet up.
  void deliver(Bytes packet) {
    if (receiver_ && !finished()) receiver_(packet);
  }
  // For implementations: a change to a final state is reported once, later changes ignored.
  void change_state(TransportState state) {
    if (finished() || state == state_) return;
    state_ = state;
    if (state_handler_) state_handler_(state);
  }
  [[nodiscard]] bool finished() const {
    return state_ == TransportState::failed || state_ == TransportState::closed;
  }

 private:
  TransportState state_ = TransportState::connecting;
  Receiver receiver_;
  StateHandler state_handler_;
};

// Holds a transport's sends for one scope.
class HeldSends {
 public:
  explicit HeldSends(Transport& transport) : transport_(transport) { transport_.hold_sends(); }
  ~HeldSends() { transport_.release_sends(); }
  HeldSends(const HeldSends&) = delete;
  HeldSends& operator=(const HeldSends&) = delete;

 private:
  Transport& transport_;
};

}  // namespace tervol::rtc_stack
