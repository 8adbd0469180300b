#pragma once
// The outgoing queue of one signalling connection: unbounded, many senders, one receiver (the
// connection's writer). Pushing never waits, so a hub step can push while it holds the state
// mutex; the queue closes when every sending end is gone, and a push after the receiver has gone
// is dropped.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"

namespace tervol::server {

// One WebSocket message to send: a text message, or the close message of a kick (no status code).
struct OutMessage {
  enum class Kind : std::uint8_t { text, close };
  Kind kind = Kind::text;
  std::string text;

  [[nodiscard]] static OutMessage make_text(std::string t) { return {Kind::text, std::move(t)}; }
  [[nodiscard]] static OutMessage make_close() { return {Kind::close, {}}; }
};

class SessionQueueCore;

// A sending end. Copies are further sending ends; the queue closes when the last one is gone.
class SessionSender {
 public:
  SessionSender() = default;
  explicit SessionSender(std::shared_ptr<SessionQueueCore> core);
  SessionSender(const SessionSender& other);
  SessionSender(SessionSender&& other) noexcept;
  SessionSender& operator=(SessionSender other) noexcept;
  ~SessionSender();

  // Queues the message; false (message dropped) when the receiver has gone or this end is empty.
  bool push(OutMessage message) const;
  // Lets go of this end now.
  void reset();
  [[nodiscard]] bool valid() const { return core_ != nullptr; }

 private:
  std::shared_ptr<SessionQueueCore> core_;
};

// The receiving end; use it only on the executor the queue was made with.
class SessionReceiver {
 public:
  SessionReceiver() = default;
  explicit SessionReceiver(std::shared_ptr<SessionQueueCore> core);
  SessionReceiver(SessionReceiver&&) noexcept = default;
  SessionReceiver& operator=(SessionReceiver&&) noexcept = default;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  // Waits until messages are queued and moves all of them, in push order, into `out` (which is
  // cleared first). False once every sender is gone and nothing is left.
  awaitable<bool> take_all(std::vector<OutMessage>& out);
  // Takes without waiting; false when nothing is queued.
  bool try_take_all(std::vector<OutMessage>& out);
  // Whether every sending end is gone.
  [[nodiscard]] bool closed() const;

 private:
  std::shared_ptr<SessionQueueCore> core_;
};

// `executor` is the strand of the connection whose writer receives.
[[nodiscard]] std::pair<SessionSender, SessionReceiver> make_session_queue(asio::any_io_executor executor);

}  // namespace tervol::server
