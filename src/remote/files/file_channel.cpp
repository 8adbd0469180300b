#include "remote/files/file_channel.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <limits>
#include <memory>
#include <utility>

#include "core/async.hpp"
#include "remote/files/file_receiver.hpp"
#include "remote/files/file_replies.hpp"
#include "remote/files/file_sender.hpp"

namespace tervol::remote {

namespace {

std::uint64_t next_owner() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

auto pool_strand() { return asio::make_strand(core::detail::blocking_pool().get_executor()); }

// Opening: a new send queue in the slot (an older channel's queue is dropped there, so its
// sender finishes what it holds and ends) and its sender task.
void on_file_channel_open(const rtc::DataChannelPtr& channel, const FileTransfers& files,
                          const std::shared_ptr<ReplyRegistry>& registry, const FileLimits& limits,
                          std::uint64_t owner, const core::TaskFailure& end_session) {
  auto [sender, receiver] = core::make_queue<FileSendRequest>(
      {.items = std::numeric_limits<std::size_t>::max()}, core::Overflow::reject);
  std::optional<core::QueueSender<FileSendRequest>> older;  // dropped outside the lock
  {
    std::lock_guard lock(files.send_slot->mutex);
    older = std::move(files.send_slot->queue);
    files.send_slot->queue = std::move(sender);
    files.send_slot->owner = owner;
  }
  core::spawn_task(pool_strand(), "envío de archivos",
                   run_file_sender(channel, std::move(receiver), registry, files.events, limits), end_session);
}

// Closing: the slot is emptied only while it holds this channel's queue; every wait of the
// sender ends at once.
void on_file_channel_close(const FileTransfers& files, ReplyRegistry& registry, std::uint64_t owner,
                           const FileInflowSender& items) {
  std::optional<core::QueueSender<FileSendRequest>> mine;
  {
    std::lock_guard lock(files.send_slot->mutex);
    if (files.send_slot->owner == owner) {
      mine = std::move(files.send_slot->queue);
      files.send_slot->queue.reset();
      files.send_slot->owner = 0;
    }
  }
  mine.reset();
  registry.close();
  items.put(std::nullopt);
}

}  // namespace

void register_file_channel(const rtc::DataChannelPtr& channel, FileTransfers files, FileLimits limits,
                           core::TaskFailure end_session) {
  if (!limits.max_bytes) limits.max_bytes = files.settings.max_bytes;
  auto registry = std::make_shared<ReplyRegistry>();
  auto [items, received] = make_file_inflow(channel);
  core::spawn_task(pool_strand(), "recepción de archivos",
                   run_file_receiver(files, channel, std::move(received), registry, limits), end_session);

  channel->on_message([items](rtc::ChannelMessage message) { items.put(std::move(message)); });
  const std::uint64_t owner = next_owner();
  // The open handler holds the channel weakly: the channel owns it.
  channel->on_open([weak = std::weak_ptr<rtc::DataChannel>(channel), files, registry, limits, owner,
                    end_session = std::move(end_session)] {
    if (auto channel = weak.lock()) on_file_channel_open(channel, files, registry, limits, owner, end_session);
  });
  channel->on_close([files, registry, owner, items] { on_file_channel_close(files, *registry, owner, items); });
}

}  // namespace tervol::remote
