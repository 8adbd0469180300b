#pragma once
// The controller's handlers: the pending screen choice sent when "screens" opens, the host's
// screen lists, the video reassembly and the peer connection's state. They never wait; the
// route is named in a task of its own on the flow's executor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"
#include "remote/video/video_chunk.hpp"
#include "session/events.hpp"

namespace tervol::session {

// The latest screen choice made while "screens" was not open. The lock is held only to look at
// the channel's state and store, clear or take the index, never while sending.
struct PendingScreenChoice {
  std::mutex mutex;
  std::optional<std::int64_t> index;
};

// The "video" reassembly state; its lock is held across the frame sink call.
struct VideoReassembly {
  std::mutex mutex;
  remote::FrameAssembler assembler;
};

struct ControllerStateContext {
  std::shared_ptr<std::atomic<bool>> peer_connected;
  ConnectEventSink events;
  std::weak_ptr<rtc::PeerConnection> peer;
  std::shared_ptr<std::atomic<bool>> end_reported;
  core::Kick end_signal;
  asio::any_io_executor executor;  // where the route task runs
};

// {"i":n,"t":"sel"}: n < 0 for all screens.
[[nodiscard]] std::string screen_choice_text(std::int64_t index);

// A choice from the front end: sent at once while "screens" is open, else kept (replacing an
// older one) for send_pending_selection_on_open. A failed send is dropped.
void forward_screen_choice(PendingScreenChoice& pending, rtc::DataChannel& screens,
                           std::int64_t index);

// Takes the pending choice and sends it on "screens" (a failed send is dropped).
void send_pending_selection_on_open(PendingScreenChoice& pending,
                                    rtc::DataChannel& screens);

// A screen list from the host becomes ConnectEvent Screens; anything else is ignored.
void on_screens_message(const ConnectEventSink& events,
                        const rtc::ChannelMessage& message);

// One "video" message into the assembler; a completed frame goes to the sink (lock held).
void on_video_message(VideoReassembly& video, const FrameSink& frames,
                      const rtc::ChannelMessage& message);

// Connected: set peer_connected, Connected, route task. Disconnected, failed or closed, the
// first time only: Disconnected, then one wake of end_signal.
void on_controller_state_change(const ControllerStateContext& context,
                                rtc::PeerState state);

awaitable<void> report_controller_route(ConnectEventSink events,
                                        rtc::PeerConnectionPtr peer);

}  // namespace tervol::session
