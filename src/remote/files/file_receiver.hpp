#pragma once
// The receive loop of one "file" channel: offers, data, "done" and "cancel" of incoming files,
// and the other side's answers to this side's outgoing files (handed to the waiting sender).
// Incoming files are written, hashed as they arrive, into an exclusive ".part" file in the
// download folder and renamed to a free name once their SHA-256 matches. Runs on the blocking
// pool: its file work may block.

#include <memory>
#include <optional>

#include "core/asio.hpp"
#include "remote/files/file_inflow.hpp"
#include "remote/files/file_limits.hpp"
#include "remote/files/file_replies.hpp"
#include "remote/files/file_transfers.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {

// At most this many incoming files at once.
inline constexpr std::size_t max_incoming_files = 4;

// Runs until the close notice arrives or every sender of the queue is gone; then every incoming
// file still open fails with "se perdió la conexión" and its ".part" file is deleted.
awaitable<void> run_file_receiver(FileTransfers files, rtc::DataChannelPtr channel, FileInflowReceiver items,
                                  std::shared_ptr<ReplyRegistry> registry, FileLimits limits);

}  // namespace tervol::remote
