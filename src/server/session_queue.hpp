#pragma once
// The outgoing queue of one signalling connection: many senders, one receiver (the connection's
// writer). Pushing never waits, so a hub step can push while it holds the state mutex; the queue
// closes when every sending end is gone, and a push after the receiver has gone is dropped.
//
// Bounded, so that a client that stops reading cannot grow the server's memory without end: when
// the queue is full it closes (core::Overflow::close) and the connection is dropped. Signalling
// for one session is a few KiB (an offer, an answer, candidates) and one message is at most
// 256 KiB, so 4 MiB or 1024 messages is far more than a client that reads ever has waiting, yet
// small enough that no one connection can take much of the server's memory.

#include <cstdint>
#include <string>
#include <utility>

#include "core/queue.hpp"

namespace tervol::server {

// One WebSocket message to send: a text message, or the close message of a kick (no status code).
struct OutMessage {
  enum class Kind : std::uint8_t { text, close };
  Kind kind = Kind::text;
  std::string text;

  [[nodiscard]] static OutMessage make_text(std::string t) { return {Kind::text, std::move(t)}; }
  [[nodiscard]] static OutMessage make_close() { return {Kind::close, {}}; }
};

inline constexpr std::size_t session_queue_items = 1024;
inline constexpr std::size_t session_queue_bytes = 4 * 1024 * 1024;

// A sending end. Copies are further sending ends; the queue closes when the last one is gone.
using SessionSender = core::QueueSender<OutMessage>;
// The receiving end: the connection's writer.
using SessionReceiver = core::QueueReceiver<OutMessage>;

// A queue with the bounds above; a push that does not fit closes it for good.
[[nodiscard]] std::pair<SessionSender, SessionReceiver> make_session_queue();

}  // namespace tervol::server
