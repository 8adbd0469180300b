#pragma once
// The controller's handlers: the pending screen choice sent when "screens" opens, the host's
// screen lists, the video reassembly and the peer connection's state. They never wait and share
// no state with the flow: the state changes and the opening of "screens" are posted to the flow's
// strand, and the route is named in a task of its own there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"
#include "remote/video/video_chunk.hpp"
#include "session/events.hpp"

namespace tervol::session {

// The latest screen choice made while "screens" was not open. Touched on the flow's strand only.
struct PendingScreenChoice {
  std::optional<std::int64_t> index;
};

// The "video" reassembly state, touched by the channel's message handler only (one call at a
// time, on the stack's thread).
struct VideoReassembly {
  remote::FrameAssembler assembler;
};

// The peer connection's state as the flow sees it, on the flow's strand only: whether it was
// ever connected, and whether its end was reported.
class ControllerPeerState : public std::enable_shared_from_this<ControllerPeerState> {
 public:
  // `peer` held weakly: the state handler that holds this lives in the peer.
  ControllerPeerState(ConnectEventSink events, std::weak_ptr<rtc::PeerConnection> peer,
                      asio::any_io_executor strand, core::Kick end_signal);

  // From any thread: on_state, run on the strand.
  void post_state(rtc::PeerState state);
  // Connected: noted, Connected, route task. Disconnected, failed or closed, the first time only:
  // Disconnected, then one wake of end_signal.
  void on_state(rtc::PeerState state);
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  ConnectEventSink events_;
  std::weak_ptr<rtc::PeerConnection> peer_;
  asio::any_io_executor strand_;  // also where the route task runs
  core::Kick end_signal_;
  bool connected_ = false;
  bool end_reported_ = false;
};

// {"i":n,"t":"sel"}: n < 0 for all screens.
[[nodiscard]] std::string screen_choice_text(std::int64_t index);

// A choice from the front end: sent at once while "screens" is open, else kept (replacing an
// older one) for send_pending_selection_on_open. A failed send is dropped.
void forward_screen_choice(PendingScreenChoice& pending, rtc::DataChannel& screens,
                           std::int64_t index);

// Takes the pending choice and sends it on "screens" (a failed send is dropped). On the strand,
// after the stack has marked the channel open: a choice is sent exactly once, never after a newer.
void send_pending_selection_on_open(PendingScreenChoice& pending,
                                    rtc::DataChannel& screens);

// A screen list from the host becomes ConnectEvent Screens; anything else is ignored.
void on_screens_message(const ConnectEventSink& events,
                        const rtc::ChannelMessage& message);

// One "video" message into the assembler; a completed frame goes to the sink.
void on_video_message(VideoReassembly& video, const FrameSink& frames,
                      const rtc::ChannelMessage& message);

awaitable<void> report_controller_route(ConnectEventSink events,
                                        rtc::PeerConnectionPtr peer);

}  // namespace tervol::session
