#pragma once
// The answers to this side's outgoing files: the receive loop hands "accept"/"ok" and
// "reject"/"err" to the sender task waiting for them, through a registry of one-shot slots
// keyed by transfer number. One registry per "file" channel.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "core/queue.hpp"

namespace tervol::remote {

// Accepted ("accept" or "ok"), or refused with the other side's reason ("reject" or "err").
struct FileReply {
  bool accepted = false;
  std::string reason;
};

// Where a sender waits for one answer. Ends without one when its slot is dropped.
using ReplySlot = core::QueueReceiver<FileReply>;

class ReplyRegistry {
 public:
  // A new slot for `id`, replacing (and so dropping) an older one. Once the registry is closed
  // the slot comes back already dropped.
  [[nodiscard]] ReplySlot register_transfer(std::uint32_t id);
  // Hands the answer to the slot under `id` and removes it; nothing when none waits.
  void deliver(std::uint32_t id, FileReply reply);
  void remove(std::uint32_t id);
  // The channel has closed: every slot is dropped, so every wait ends at once.
  void close();
  [[nodiscard]] bool closed() const;

 private:
  // The slot under `id`, out of the map (a sender to nowhere when there is none).
  core::QueueSender<FileReply> take(std::uint32_t id);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, core::QueueSender<FileReply>> slots_;
  bool closed_ = false;
};

[[nodiscard]] inline ReplySlot register_outgoing_transfer(ReplyRegistry& registry, std::uint32_t id) {
  return registry.register_transfer(id);
}

// Waits for the slot's answer: success when accepted; else "el otro equipo no respondió" after
// `limit`, "se perdió la conexión" when the slot is dropped, or the refusal's reason.
awaitable<core::Status> wait_file_reply(std::chrono::milliseconds limit, ReplySlot& slot);
// The same for an answer already taken from the slot.
[[nodiscard]] core::Status reply_status(const FileReply& reply);

}  // namespace tervol::remote
