#include "server/session_queue.hpp"

namespace tervol::server {

namespace {

// What a queued message costs the server: its text and its place in the queue.
std::size_t queued_size(const OutMessage& message) { return sizeof(OutMessage) + message.text.size(); }

}  // namespace

std::pair<SessionSender, SessionReceiver> make_session_queue() {
  return core::make_queue<OutMessage>(
      {.items = session_queue_items, .bytes = session_queue_bytes, .size_of = &queued_size},
      core::Overflow::close);
}

}  // namespace tervol::server
