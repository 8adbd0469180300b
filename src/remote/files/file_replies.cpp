#include "remote/files/file_replies.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "remote/files/file_protocol.hpp"

namespace tervol::remote {

ReplySlot ReplyRegistry::register_transfer(std::uint32_t id) {
  auto [sender, receiver] = core::make_queue<FileReply>({.items = 1}, core::Overflow::reject);
  core::QueueSender<FileReply> older;  // dropped outside the lock
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::move(receiver);  // its sender goes here: the slot is dropped
    auto& slot = slots_[id];
    older = std::move(slot);
    slot = std::move(sender);
  }
  return std::move(receiver);
}

core::QueueSender<FileReply> ReplyRegistry::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto node = slots_.extract(id);
  return node.empty() ? core::QueueSender<FileReply>() : std::move(node.mapped());
}

void ReplyRegistry::deliver(std::uint32_t id, FileReply reply) { take(id).send(std::move(reply)); }

void ReplyRegistry::remove(std::uint32_t id) { take(id); }

void ReplyRegistry::close() {
  std::map<std::uint32_t, core::QueueSender<FileReply>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(slots_);
}

bool ReplyRegistry::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

core::Status reply_status(const FileReply& reply) {
  if (reply.accepted) return {};
  return core::Error(reply.reason);
}

awaitable<core::Status> wait_file_reply(std::chrono::milliseconds limit, ReplySlot& slot) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (slot.recv() || timer.async_wait(use_awaitable));
  if (outcome.index() == 1) co_return core::Error(std::string(no_answer));
  const auto& reply = std::get<0>(outcome);
  if (!reply) co_return core::Error(std::string(lost_connection));
  co_return reply_status(*reply);
}

}  // namespace tervol::remote
