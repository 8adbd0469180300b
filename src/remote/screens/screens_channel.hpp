#pragma once
// The host's side of the "screens" channel: the monitor list goes out when the channel opens and
// again whenever it changes; each choice from the controller is applied to the connection's
// selection and answered with the list.

#include <chrono>
#include <memory>

#include "core/asio.hpp"
#include "core/spawn.hpp"
#include "rtc/data_channel.hpp"
#include "remote/screens/screen_selection.hpp"

namespace tervol::remote {

inline constexpr std::chrono::seconds default_screen_list_poll{3};

// Installs the open and message handlers; never fails. The blocking monitor look-ups run on the
// blocking pool; the list watcher runs on `executor`, looking every `poll`. A watcher that fails
// runs `end_session`.
void register_screens_channel(const rtc::DataChannelPtr& channel,
                              std::shared_ptr<ScreenSelection> selection,
                              asio::any_io_executor executor,
                              std::chrono::steady_clock::duration poll = default_screen_list_poll,
                              core::TaskFailure end_session = {});

// Runs once for each opening: refreshes the list, sends it, then watches it (every
// default_screen_list_poll, until the channel is no longer open) and sends each change.
awaitable<void> send_screen_list_on_open(
    rtc::DataChannelPtr channel, std::shared_ptr<ScreenSelection> selection,
    std::chrono::steady_clock::duration poll = default_screen_list_poll);

}  // namespace tervol::remote
