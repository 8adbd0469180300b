#pragma once
// The host's handlers for one accepted connection: its state changes (connected, end of session)
// and the data channels the controller opens, each handed by label to the remote channel that
// serves it. The handlers never wait: the route query, the close and the video stream run as
// tasks of their own on the flow's executor.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/spawn.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/peer_connection.hpp"
#include "remote/clipboard/clipboard.hpp"
#include "remote/input/control.hpp"
#include "remote/files/file_transfers.hpp"
#include "session/events.hpp"
#include "session/flow_settings.hpp"

namespace tervol::remote {
class ScreenSelection;
}

namespace tervol::session {

using rtc::DataChannelPtr;
using rtc::PeerConnectionPtr;
using rtc::PeerState;

// An allow switch shared with the front end, which may change it at any time; channel handlers
// read it at each message.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// How many kicks had been given when a session was reported connected; no_connection_id before.
// A kick ends only the sessions connected before it was given, so one given as a viewer leaves
// never reaches the next viewer, however late the flow gets to it.
using ConnectedAtKick = std::shared_ptr<std::atomic<std::uint64_t>>;
inline constexpr std::uint64_t no_connection_id = ~std::uint64_t{0};

struct LiveSession {
  PeerConnectionPtr peer;
  ConnectedAtKick connected_at_kick;
};

// The host's live sessions, in the order answered. The lock is held only for a short look or
// change, never across a wait or a close.
struct SessionList {
  std::mutex mutex;
  std::vector<LiveSession> entries;
};

// What runs once when a session ends: the input release of each "input" channel, in the order
// the channels arrived. Running them does not remove them.
struct SessionEndHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> hooks;
};

struct HostStateContext {
  HostEventSink events;
  std::weak_ptr<rtc::PeerConnection> peer;  // weak: the handler lives in the peer
  std::shared_ptr<std::atomic<bool>> end_reported;
  std::shared_ptr<SessionEndHooks> hooks;
  std::shared_ptr<SessionList> sessions;
  asio::any_io_executor executor;  // where the route and close tasks run
  core::Kick kick;
  ConnectedAtKick connected_at_kick;
};

struct HostChannelContext {
  remote::FileTransfers files;
  std::shared_ptr<remote::ScreenSelection> selection;
  std::shared_ptr<SessionEndHooks> hooks;
  SharedFlag control_allowed;
  SharedFlag clipboard_allowed;
  remote::BackendFactory make_input;
  HostSettings settings;
  asio::any_io_executor executor;  // where the video sender, the screen-list watcher and the
                                   // clipboard watchers run
  remote::ClipboardPtr clipboard;  // none: the clipboard channels are left without handlers
  core::TaskFailure end_session;   // for the channels' tasks: ends this session
  HostEventSink events;            // a capture that cannot start is reported here
};

// Connected: the kicks given so far noted, ClientConnected, then a route report. Disconnected, failed or closed, the first
// time only: the hooks, ClientDisconnected, removal from the session list and the close.
void on_host_state_change(const HostStateContext& context, PeerState state);

// Hands a channel to the handler of its label ("video", "input", "clip", "clipimg", "file",
// "screens", compared whole and byte for byte); any other label is left without handlers.
void on_host_data_channel(const HostChannelContext& context, DataChannelPtr channel);

// Installs both handlers on a freshly built peer connection.
void install_host_handlers(const PeerConnectionPtr& peer, const HostStateContext& state,
                           const HostChannelContext& channels);

// The "video" channel's open handler: starts the video sender for this channel; a capture that
// cannot start is reported to `events` as CaptureFailed, a sender that fails runs `end_session`.
void start_video_on_open(const DataChannelPtr& channel,
                         const std::shared_ptr<remote::ScreenSelection>& selection,
                         const remote::VideoSettings& video, const asio::any_io_executor& executor,
                         core::TaskFailure end_session, HostEventSink events);

// Tasks started by the state handler.
awaitable<void> report_host_route(HostEventSink events, PeerConnectionPtr peer);
awaitable<void> close_peer_connection(PeerConnectionPtr peer);

// True while some listed session is new, connecting or connected (the host is busy).
[[nodiscard]] bool has_live_session(SessionList& sessions);

}  // namespace tervol::session
