#include "session/connect_session.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "rtc/async_ops.hpp"
#include "core/strand.hpp"
#include "remote/clipboard/clip_channel.hpp"
#include "remote/files/file_channel.hpp"
#include "session/channel_labels.hpp"
#include "session/controller_handlers.hpp"
#include "session/first_ready.hpp"
#include "session/flow_waits.hpp"
#include "session/signalled_ice_servers.hpp"
#include "session/offer_exchange.hpp"
#include "session/peer.hpp"
#include "protocol/signal_messages.hpp"
#include "session/stack_ice_servers.hpp"

namespace tervol::session {
namespace {
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// The six channels, in creation order.
struct SessionChannels {
  DataChannelPtr video, input, clip, clipimg, file, screens;
};

// The controller sends what its clipboard holds when the clipboard channels open.
struct ClipboardWiring {
  remote::ClipboardPtr clipboard;  // none: the clipboard channels get no handlers
  SharedFlag allowed;
  asio::any_io_executor executor;  // where the watchers run
  remote::ClipSettings settings;
};

core::Result<SessionChannels> create_channels(const PeerConnectionPtr& peer,
                                              const remote::FileTransfers& files,
                                              const ClipboardWiring& clip) {
  SessionChannels channels;
  DataChannelPtr* slots[] = {&channels.video,   &channels.input, &channels.clip,
                             &channels.clipimg, &channels.file,  &channels.screens};
  for (std::size_t i = 0; i < session_channel_labels.size(); ++i) {
    const auto label = static_cast<ChannelLabel>(i);
    // Video is unordered (a late chunk of an old frame must not hold up the newest one) but
    // reliable; every other channel keeps the stack's defaults: ordered and reliable.
    auto made = peer->create_data_channel(std::string(label_text(label)),
                                          /*ordered=*/label != ChannelLabel::video);
    if (!made) return made.error();
    *slots[i] = std::move(made).value();
    switch (label) {
      case ChannelLabel::clip:
        if (clip.clipboard) {
          remote::register_clip_channel(*slots[i], clip.clipboard, clip.allowed,
                                        /*send_initial=*/true, clip.executor, clip.settings,
                                        end_session_of(peer));
        }
        break;
      case ChannelLabel::clipimg:
        if (clip.clipboard) {
          remote::register_clipimg_channel(*slots[i], clip.clipboard, clip.allowed,
                                           /*send_initial=*/true, clip.executor, clip.settings,
                                           end_session_of(peer));
        }
        break;
      case ChannelLabel::file:
        remote::register_file_channel(*slots[i], files, remote::FileLimits{}, end_session_of(peer));
        break;
      default:
        break;
    }
  }
  return channels;
}

struct StopEvent {};
struct EndEvent {};
struct DeadlineEvent {};
struct InputText {
  std::string text;
};
struct InputClosed {};
struct ScreenIndex {
  std::int64_t index = 0;
};
struct ScreensClosed {};
using WaitEvent = std::variant<std::monostate, StopEvent, EndEvent, DeadlineEvent, InputText,
                               InputClosed, ScreenIndex, ScreensClosed>;

awaitable<WaitEvent> stop_source(core::StopSignal stop) {
  co_await stop.wait();
  co_return StopEvent{};
}

awaitable<WaitEvent> end_source(core::Kick end) {
  co_await end.wait();
  co_return EndEvent{};
}

awaitable<WaitEvent> deadline_source(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(use_awaitable);
  co_return DeadlineEvent{};
}

awaitable<WaitEvent> input_source(core::QueueReceiver<std::string>& queue) {
  auto item = co_await queue.recv();
  if (!item) co_return InputClosed{};
  co_return InputText{std::move(*item)};
}

awaitable<WaitEvent> screen_source(core::QueueReceiver<std::int64_t>& queue) {
  auto item = co_await queue.recv();
  if (!item) co_return ScreensClosed{};
  co_return ScreenIndex{*item};
}

// Everything the session wait looks at.
struct SessionWait {
  core::StopSignal stop;
  core::Kick end;
  std::shared_ptr<ControllerPeerState> peer_state;
  Clock::time_point deadline;
  core::QueueReceiver<std::string>& input_queue;
  core::QueueReceiver<std::int64_t>& screen_choice;
  DataChannelPtr input;
  DataChannelPtr screens;
  std::shared_ptr<PendingScreenChoice> pending;
};

awaitable<core::Status> run_session_wait(SessionWait wait) {
  bool screens_open = true;  // the screen-choice queue still has senders
  for (;;) {
    std::vector<awaitable<WaitEvent>> sources;
    sources.push_back(stop_source(wait.stop));
    sources.push_back(end_source(wait.end));
    if (!wait.peer_state->connected()) sources.push_back(deadline_source(wait.deadline));
    sources.push_back(input_source(wait.input_queue));
    if (screens_open) sources.push_back(screen_source(wait.screen_choice));

    for (auto& event : co_await first_ready(std::move(sources))) {
      if (std::holds_alternative<StopEvent>(event) || std::holds_alternative<InputClosed>(event)) {
        co_return core::Status{};
      }
      if (std::holds_alternative<EndEvent>(event) || std::holds_alternative<DeadlineEvent>(event)) {
        // A peer connection that ended, or is not there by the deadline, without ever having
        // been connected never gave a session: that is the direct connection failing.
        if (!wait.peer_state->connected()) co_return core::Error(direct_connect_failed);
        if (std::holds_alternative<EndEvent>(event)) co_return core::Status{};
      } else if (auto* input = std::get_if<InputText>(&event)) {
        if (wait.input->ready_state() == rtc::ReadyState::open) {
          (void)wait.input->send_text(input->text);
        }
      } else if (auto* choice = std::get_if<ScreenIndex>(&event)) {
        forward_screen_choice(*wait.pending, *wait.screens, choice->index);
      } else if (std::holds_alternative<ScreensClosed>(event)) {
        screens_open = false;  // nobody can send a choice any more
      }
    }
  }
}

}  // namespace

awaitable<core::Result<core::Json>> wait_for_connected(signalling::SignallingReader& reader) {
  for (;;) {
    auto read = read_controller_frame(co_await reader.next());
    if (!read) co_return read.error();
    if (!*read) continue;
    auto& message = **read;
    if (auto* connected = std::get_if<protocol::ConnectedMessage>(&message)) {
      co_return std::move(connected->ice);
    }
    if (auto* error = std::get_if<protocol::ServerError>(&message)) {
      co_return core::Error(std::move(error->msg));
    }
  }
}

namespace {

awaitable<core::Status> run_connect_session(ConnectRequest request) {
  const auto executor = co_await asio::this_coro::executor;
  const ConnectSettings& settings = request.settings;
  const core::StopSignal& stop = request.stop;
  request.events(connect_event::Status{"Conectando con el servidor..."});

  auto opening = until_stopped(signalling::connect_signalling(std::move(request.server_url)), stop);
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.outcome();
  std::optional<signalling::SignallingConnection> link(std::move(opened).value());

  std::string connect_text =
      protocol::client_text(protocol::ClientMessage{protocol::ConnectMessage{request.host_id}});
  auto sending = until_stopped(link->writer.send_text(std::move(connect_text)), stop);
  auto sent = co_await std::move(sending);
  if (!sent) co_return sent.outcome();

  auto waiting = within(wait_for_connected(link->reader), stop, settings.limits.connected_timeout,
                        "el servidor no respondió");
  auto connected = co_await std::move(waiting);
  if (!connected) co_return connected.outcome();
  const core::Json ice = std::move(connected).value();

  auto building = until_stopped(
      build_peer_connection(std::move(request.make_peer), stack_ice_servers(parse_ice_servers(ice)),
                            settings.ice_policy),
      stop);
  auto built = co_await std::move(building);
  if (!built) co_return built.outcome();
  PeerConnectionPtr peer = std::move(built).value();

  auto made = create_channels(peer, request.files,
                              ClipboardWiring{std::move(request.clipboard), request.clipboard_allowed,
                                              executor, settings.clip});
  if (!made) co_return made.error();
  SessionChannels channels = std::move(made).value();

  auto pending = std::make_shared<PendingScreenChoice>();
  channels.screens->on_open([executor, pending, screens = std::weak_ptr<rtc::DataChannel>(channels.screens)] {
    asio::post(executor, [pending, screens] {
      if (auto channel = screens.lock()) send_pending_selection_on_open(*pending, *channel);
    });
  });
  channels.screens->on_message(
      [events = request.events](rtc::ChannelMessage message) { on_screens_message(events, message); });

  auto video = std::make_shared<VideoReassembly>();
  channels.video->on_message([video, frames = std::move(request.frames)](rtc::ChannelMessage message) {
    on_video_message(*video, frames, message);
  });

  core::Kick end_signal;
  auto peer_state = std::make_shared<ControllerPeerState>(request.events, peer, executor, end_signal);
  peer->on_state_change([peer_state](rtc::PeerState s) { peer_state->post_state(s); });

  request.events(connect_event::Status{"Verificando contraseña..."});
  auto exchange = within(
      connect_signalling_offer(request.host_id, request.password, peer, link->writer, link->reader),
      stop, settings.limits.negotiation_timeout, "el equipo remoto no respondió");
  auto exchanged = co_await std::move(exchange);
  // Nothing more goes to the signalling server, and it is never pinged: let the connection go.
  link.reset();
  if (!exchanged) {
    co_await rtc::async_close(peer);
    co_return exchanged.outcome();
  }

  request.events(connect_event::Status{"Estableciendo conexión directa..."});
  auto session = run_session_wait(
      SessionWait{stop, end_signal, peer_state,
                  Clock::now() + settings.limits.direct_connect_deadline,
                  request.input_queue, request.screen_choice, channels.input, channels.screens,
                  pending});
  auto result = co_await std::move(session);
  co_await rtc::async_close(peer);
  co_return result;
}

}  // namespace

awaitable<core::Status> connect_session(ConnectRequest request) {
  auto body = run_connect_session(std::move(request));
  co_return co_await core::on_new_strand(std::move(body));
}

}  // namespace tervol::session
