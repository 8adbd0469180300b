#include "session/host_handlers.hpp"

#include <algorithm>
#include <utility>

#include "rtc/async_ops.hpp"
#include "remote/clipboard/clip_channel.hpp"
#include "remote/files/file_channel.hpp"
#include "remote/input/input_channel.hpp"
#include "remote/screens/screens_channel.hpp"
#include "remote/video/video_sender.hpp"
#include "session/peer.hpp"
#include "session/relay_route.hpp"
#include "session/channel_labels.hpp"

namespace tervol::session {
namespace {

// What the video sender needs of the "video" data channel.
class DataChannelVideo final : public remote::VideoChannel {
 public:
  explicit DataChannelVideo(DataChannelPtr channel) : channel_(std::move(channel)) {}
  bool is_open() const override { return channel_->ready_state() == rtc::ReadyState::open; }
  std::uint64_t buffered_amount() const override { return channel_->buffered_amount(); }
  core::Status send_binary(std::vector<std::uint8_t> message) override {
    return channel_->send_binary_owned(std::move(message));
  }

 private:
  DataChannelPtr channel_;
};

// ---- One slot per channel label --------------------------------------------------------------

void install_video(const HostChannelContext& context, const DataChannelPtr& channel) {
  // The handler holds the channel; the stack releases its handlers once the channel closes.
  channel->on_open([channel, selection = context.selection, video = context.settings.video,
                    executor = context.executor, end_session = context.end_session, events = context.events] {
    start_video_on_open(channel, selection, video, executor, end_session, events);
  });
}

void install_input(const HostChannelContext& context, const DataChannelPtr& channel) {
  auto release = remote::register_input_channel(channel, context.control_allowed, context.selection,
                                                context.make_input, context.settings.key_debug);
  // A session already gone has run its hooks: this one would never run.
  if (auto session = context.session.lock()) session->post_end_hook(std::move(release));
}

// The host does not send what its clipboard held before the session: its watchers' first look
// only records it.
void install_clip(const HostChannelContext& context, const DataChannelPtr& channel) {
  if (!context.clipboard) return;
  remote::register_clip_channel(channel, context.clipboard, context.clipboard_allowed,
                                /*send_initial=*/false, context.executor, context.settings.clip,
                                context.end_session);
}

void install_clipimg(const HostChannelContext& context, const DataChannelPtr& channel) {
  if (!context.clipboard) return;
  remote::register_clipimg_channel(channel, context.clipboard, context.clipboard_allowed,
                                   /*send_initial=*/false, context.executor, context.settings.clip,
                                   context.end_session);
}

void install_file(const HostChannelContext& context, const DataChannelPtr& channel) {
  remote::register_file_channel(channel, context.files, remote::FileLimits{}, context.end_session);
}

void install_screens(const HostChannelContext& context, const DataChannelPtr& channel) {
  remote::register_screens_channel(channel, context.selection, context.executor,
                                   context.settings.limits.screen_list_poll, context.end_session);
}

using ChannelSlot = void (*)(const HostChannelContext&, const DataChannelPtr&);

ChannelSlot slot_for(ChannelLabel label) {
  switch (label) {
    case ChannelLabel::video:
      return install_video;
    case ChannelLabel::input:
      return install_input;
    case ChannelLabel::clip:
      return install_clip;
    case ChannelLabel::clipimg:
      return install_clipimg;
    case ChannelLabel::file:
      return install_file;
    case ChannelLabel::screens:
      return install_screens;
  }
  return nullptr;
}

}  // namespace

AcceptedSession::AcceptedSession(PeerConnectionPtr peer, HostEventSink events,
                                 asio::any_io_executor strand, std::shared_ptr<SessionList> sessions)
    : peer_(std::move(peer)),
      events_(std::move(events)),
      strand_(std::move(strand)),
      sessions_(std::move(sessions)) {}

void AcceptedSession::post_state(PeerState state, std::uint64_t kicks_given) {
  asio::post(strand_, [self = shared_from_this(), state, kicks_given] { self->on_state(state, kicks_given); });
}

void AcceptedSession::post_end_hook(std::function<void()> hook) {
  asio::post(strand_, [self = shared_from_this(), hook = std::move(hook)]() mutable {
    self->add_end_hook(std::move(hook));
  });
}

void AcceptedSession::on_state(PeerState state, std::uint64_t kicks_given) {
  switch (state) {
    case PeerState::connected: {
      connected_at_kick_ = kicks_given;
      events_(host_event::ClientConnected{});
      if (!peer_) return;
      core::spawn_task(strand_, "ruta de la conexión", report_host_route(events_, peer_), end_session_of(peer_));
      return;
    }
    case PeerState::disconnected:
    case PeerState::failed:
    case PeerState::closed:
      end();
      return;
    case PeerState::fresh:
    case PeerState::connecting:
      return;
  }
}

void AcceptedSession::end() {
  if (std::exchange(ended_, true)) return;
  const auto self = shared_from_this();  // the list may hold the last other reference
  for (const auto& hook : hooks_) {
    if (hook) hook();
  }
  events_(host_event::ClientDisconnected{});
  if (!peer_) return;
  if (std::exchange(listed_, false)) {
    if (auto sessions = sessions_.lock()) std::erase(sessions->entries, self);
  }
  core::spawn_task(strand_, "cierre de la conexión", close_peer_connection(peer_));
}

void AcceptedSession::add_end_hook(std::function<void()> hook) {
  if (ended_) return;
  hooks_.push_back(std::move(hook));
}

void AcceptedSession::join_list() {
  auto sessions = sessions_.lock();
  if (ended_ || listed_ || !sessions) return;
  listed_ = true;
  sessions->entries.push_back(shared_from_this());
}

void AcceptedSession::forget() { ended_ = true; }

void on_host_data_channel(const HostChannelContext& context, DataChannelPtr channel) {
  if (!channel) return;
  const auto label = channel_label_from(channel->label());
  if (!label) return;
  if (auto slot = slot_for(*label)) slot(context, channel);
}

void install_host_handlers(const PeerConnectionPtr& peer, const std::shared_ptr<AcceptedSession>& session,
                           core::Kick kick, const HostChannelContext& channels) {
  peer->on_state_change([weak = std::weak_ptr<AcceptedSession>(session), kick](PeerState s) {
    if (auto live = weak.lock()) live->post_state(s, kick.given());
  });
  peer->on_data_channel(
      [channels](DataChannelPtr channel) { on_host_data_channel(channels, std::move(channel)); });
}

void start_video_on_open(const DataChannelPtr& channel,
                         const std::shared_ptr<remote::ScreenSelection>& selection,
                         const remote::VideoSettings& video, const asio::any_io_executor& executor,
                         core::TaskFailure end_session, HostEventSink events) {
  remote::CaptureFailure capture_failed = [events = std::move(events)](const std::string& text) {
    events(host_event::CaptureFailed{text});
  };
  core::spawn_task(executor, "envío de vídeo",
                   remote::run_video_sender(std::make_shared<DataChannelVideo>(channel), selection, video,
                                            remote::steady_video_clock(), std::move(capture_failed)),
                   std::move(end_session));
}

awaitable<void> report_host_route(HostEventSink events, PeerConnectionPtr peer) {
  std::string route = co_await route_kind_text(peer);
  peer.reset();
  events(host_event::Route{std::move(route)});
}

awaitable<void> close_peer_connection(PeerConnectionPtr peer) {
  co_await rtc::async_close(peer);
}

bool has_live_session(const SessionList& sessions) {
  return std::any_of(sessions.entries.begin(), sessions.entries.end(), [](const auto& session) {
    if (!session->peer()) return false;
    const auto state = session->peer()->state();
    return state == PeerState::fresh || state == PeerState::connecting ||
           state == PeerState::connected;
  });
}

}  // namespace tervol::session
