#pragma once
// Hooks up one "file" channel, on either side: a receive loop for everything that arrives and,
// each time the channel opens, a send queue published in the front end's send slot with its
// sender task. Both tasks run on the blocking pool, away from the session's threads, so a slow
// disk never blocks them; it slows the sender down through the receive queue (file_inflow.hpp),
// which pauses the channel, and on the own stack with it the session's other channels, while
// the loop catches up.

#include "core/spawn.hpp"
#include "remote/files/file_limits.hpp"
#include "remote/files/file_transfers.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {

// Never fails. The controller calls it right after creating the channel, the host when the
// channel arrives. A send or receive task that fails runs `end_session`.
void register_file_channel(const rtc::DataChannelPtr& channel, FileTransfers files, FileLimits limits = {},
                           core::TaskFailure end_session = {});

}  // namespace tervol::remote
