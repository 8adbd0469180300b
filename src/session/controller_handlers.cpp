#include "session/controller_handlers.hpp"

#include <span>
#include <utility>

#include "core/json.hpp"
#include "remote/screens/screen_choice.hpp"
#include "remote/screens/screen_list.hpp"
#include "session/peer.hpp"
#include "session/relay_route.hpp"

namespace tervol::session {

std::string screen_choice_text(std::int64_t index) {
  return core::to_compact(remote::screen_choice_message(index));
}

void forward_screen_choice(PendingScreenChoice& pending, rtc::DataChannel& screens,
                           std::int64_t index) {
  // The stack marks the channel open before it runs the open handler, whose send is posted to
  // this strand: a choice is sent exactly once, and never after a newer one.
  if (screens.ready_state() != rtc::ReadyState::open) {
    pending.index = index;
    return;
  }
  pending.index.reset();
  (void)screens.send_text(screen_choice_text(index));
}

void send_pending_selection_on_open(PendingScreenChoice& pending, rtc::DataChannel& screens) {
  auto index = std::exchange(pending.index, std::nullopt);
  if (!index) return;
  (void)screens.send_text(screen_choice_text(*index));
}

void on_screens_message(const ConnectEventSink& events, const rtc::ChannelMessage& message) {
  auto value = core::parse_json(message.data);
  if (!value) return;
  auto list = remote::parse_screen_list_message(*value);
  if (!list) return;
  connect_event::Screens screens;
  if (list->selected) screens.selected = static_cast<std::size_t>(*list->selected);
  screens.screens = std::move(list->screens);
  events(std::move(screens));
}

void on_video_message(VideoReassembly& video, const FrameSink& frames,
                      const rtc::ChannelMessage& message) {
  auto frame = remote::reassemble_chunk(
      video.assembler,
      std::span(reinterpret_cast<const std::uint8_t*>(message.data.data()), message.data.size()));
  if (frame) frames(std::move(*frame));
}

ControllerPeerState::ControllerPeerState(ConnectEventSink events, std::weak_ptr<rtc::PeerConnection> peer,
                                         asio::any_io_executor strand, core::Kick end_signal)
    : events_(std::move(events)),
      peer_(std::move(peer)),
      strand_(std::move(strand)),
      end_signal_(std::move(end_signal)) {}

void ControllerPeerState::post_state(rtc::PeerState state) {
  asio::post(strand_, [self = shared_from_this(), state] { self->on_state(state); });
}

void ControllerPeerState::on_state(rtc::PeerState state) {
  switch (state) {
    case rtc::PeerState::connected: {
      connected_ = true;
      events_(connect_event::Connected{});
      auto peer = peer_.lock();
      if (!peer) return;
      auto end_session = end_session_of(peer);
      core::spawn_task(strand_, "ruta de la conexión", report_controller_route(events_, std::move(peer)),
                       std::move(end_session));
      return;
    }
    case rtc::PeerState::disconnected:
    case rtc::PeerState::failed:
    case rtc::PeerState::closed:
      if (std::exchange(end_reported_, true)) return;
      events_(connect_event::Disconnected{});
      end_signal_.notify();
      return;
    case rtc::PeerState::fresh:
    case rtc::PeerState::connecting:
      return;
  }
}

awaitable<void> report_controller_route(ConnectEventSink events, rtc::PeerConnectionPtr peer) {
  std::string route = co_await route_kind_text(peer);
  peer.reset();
  events(connect_event::Route{std::move(route)});
}

}  // namespace tervol::session
