#pragma once
// Both sides' "clip" (text) and "clipimg" (PNG images) channels: each message is a piece of a
// content that, once complete, is written to this side's clipboard; each opening of the channel
// starts the watcher that sends this side's new contents. Nothing on these channels ends a
// session: malformed pieces, contents over the limits and clipboard failures are dropped
// silently.

#include <atomic>
#include <memory>

#include "core/asio.hpp"
#include "core/spawn.hpp"
#include "rtc/data_channel.hpp"
#include "remote/clipboard/clip_watch.hpp"
#include "remote/clipboard/clipboard.hpp"

namespace tervol::remote {

// `clipboard_allowed` is read at each message and each poll: while it is off nothing is read,
// sent or written. `send_initial`: whether the content already on the clipboard when the channel
// opens is sent (the controller) or only recorded (the host). Watchers run on `executor`; the
// clipboard writes run on the blocking pool in the order the contents arrived. A watcher that
// fails runs `end_session`.
void register_clip_channel(const rtc::DataChannelPtr& channel, ClipboardPtr clipboard,
                           std::shared_ptr<std::atomic<bool>> clipboard_allowed, bool send_initial,
                           asio::any_io_executor executor, ClipSettings settings = {},
                           core::TaskFailure end_session = {});
void register_clipimg_channel(const rtc::DataChannelPtr& channel, ClipboardPtr clipboard,
                              std::shared_ptr<std::atomic<bool>> clipboard_allowed,
                              bool send_initial, asio::any_io_executor executor,
                              ClipSettings settings = {}, core::TaskFailure end_session = {});

}  // namespace tervol::remote
