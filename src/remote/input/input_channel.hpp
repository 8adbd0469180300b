#pragma once
// The host's side of the "input" channel: an injector made when the channel opens, each message
// injected onto the connection's selected screen while remote control is allowed, and every
// held key and button released when the channel closes or the session ends. All of it runs on
// the channel's input thread (remote/input/input_worker.hpp), in the order it happened.

#include <atomic>
#include <functional>
#include <memory>

#include "rtc/data_channel.hpp"
#include "remote/input/control.hpp"
#include "remote/screens/screen_selection.hpp"

namespace tervol::remote {

// Installs the open, message and close handlers and returns the session-end hook (releases
// whatever this channel's injector holds, after the messages received before it; safe to call
// any number of times). None of them waits.
// With `key_debug` typed keys reach the log (key_debug_sink).
[[nodiscard]] std::function<void()> register_input_channel(
    const rtc::DataChannelPtr& channel,
    std::shared_ptr<std::atomic<bool>> control_allowed, std::shared_ptr<ScreenSelection> selection,
    BackendFactory make_backend, bool key_debug = false);

}  // namespace tervol::remote
