#pragma once
// The sending side of one "file" channel: the user interfaces queue files with queue_file_send;
// the channel's sender task sends them one at a time, each as an offer, pieces of at most
// 16,384 bytes paced by the channel's buffered amount, and "done" with its SHA-256, waiting for
// the other side's answers. Runs on the blocking pool: its file reads may block. (queue_file_send
// is declared with the send slot, in remote/files/file_transfers.hpp.)

#include <memory>

#include "core/asio.hpp"
#include "core/queue.hpp"
#include "remote/files/file_limits.hpp"
#include "remote/files/file_replies.hpp"
#include "remote/files/file_transfers.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {

// Sends the queued files in order until the queue is closed and empty. Every file ends with one
// Finished or Failed event; a file with delete_after is deleted whatever the outcome.
awaitable<void> run_file_sender(rtc::DataChannelPtr channel, core::QueueReceiver<FileSendRequest> queue,
                                std::shared_ptr<ReplyRegistry> registry,
                                std::shared_ptr<const FileEventCallback> events, FileLimits limits);

}  // namespace tervol::remote
