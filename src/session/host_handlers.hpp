#pragma once
// The host's handlers for one accepted connection: its state changes (connected, end of session)
// and the data channels the controller opens, each handed by label to the remote channel that
// serves it. The handlers never wait and change no shared state: a state change is posted to the
// session's object on the flow's strand, and the route query, the close and the video stream run
// as tasks of their own on the flow's executor.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
inline constexpr std::uint64_t no_connection_id = ~std::uint64_t{0};

class AcceptedSession;

// The host's live sessions, in the order answered. Touched on the flow's strand only.
struct SessionList {
  std::vector<std::shared_ptr<AcceptedSession>> entries;
};

// One accepted connection and everything of it that changes: whether its end was reported, the
// kicks given when it connected, what runs when it ends, its entry in the session list. All of
// it is touched on the flow's strand only; the stack's handlers post what they see there, in the
// order they see it.
class AcceptedSession : public std::enable_shared_from_this<AcceptedSession> {
 public:
  // `peer` may be empty (gone): events are still reported, but no task is started.
  AcceptedSession(PeerConnectionPtr peer, HostEventSink events, asio::any_io_executor strand,
                  std::shared_ptr<SessionList> sessions);

  // From any thread: on_state / add_end_hook, run on the strand. `kicks_given` is read where the
  // change was seen, so a kick given later is for this session.
  void post_state(PeerState state, std::uint64_t kicks_given);
  void post_end_hook(std::function<void()> hook);

  // The rest on the strand only.
  // Connected: the kicks given noted, ClientConnected, then a route report. Disconnected, failed
  // or closed, the first time only: the end hooks in the order added, ClientDisconnected, removal
  // from the session list and the close.
  void on_state(PeerState state, std::uint64_t kicks_given);
  // What runs once when the session ends (an "input" channel's release). Running them does not
  // remove them; one added after the end never runs.
  void add_end_hook(std::function<void()> hook);
  // The answer is out: the session joins the list, unless it has already ended.
  void join_list();
  // A session that never began: its end is never reported.
  void forget();

  [[nodiscard]] const PeerConnectionPtr& peer() const { return peer_; }
  [[nodiscard]] std::uint64_t connected_at_kick() const { return connected_at_kick_; }
  [[nodiscard]] std::size_t end_hook_count() const { return hooks_.size(); }

 private:
  void end();

  PeerConnectionPtr peer_;
  HostEventSink events_;
  asio::any_io_executor strand_;  // also where the route and close tasks run
  // The flow owns the list, which holds its sessions: a session holding it too would keep both
  // alive for ever once the flow let go of a session that never ended.
  std::weak_ptr<SessionList> sessions_;
  bool ended_ = false;
  bool listed_ = false;
  std::uint64_t connected_at_kick_ = no_connection_id;
  std::vector<std::function<void()>> hooks_;
};

struct HostChannelContext {
  remote::FileTransfers files;
  std::shared_ptr<remote::ScreenSelection> selection;
  std::weak_ptr<AcceptedSession> session;  // weak: the handler lives in the peer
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

// Hands a channel to the handler of its label ("video", "input", "clip", "clipimg", "file",
// "screens", compared whole and byte for byte); any other label is left without handlers.
void on_host_data_channel(const HostChannelContext& context, DataChannelPtr channel);

// Installs both handlers on a freshly built peer connection: state changes go to `session`
// (held weakly), with the kicks `kick` has given by then.
void install_host_handlers(const PeerConnectionPtr& peer, const std::shared_ptr<AcceptedSession>& session,
                           core::Kick kick, const HostChannelContext& channels);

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
[[nodiscard]] bool has_live_session(const SessionList& sessions);

}  // namespace tervol::session
