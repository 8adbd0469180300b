// The `connect` mode: controls a remote host until Ctrl+C or the end of the session, printing its
// progress and the video statistics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/backends.hpp"
#include "app/cli_output.hpp"
#include "app/ctrl_c.hpp"
#include "app/env.hpp"
#include "app/leftovers.hpp"
#include "app/modes.hpp"
#include "app/settings.hpp"
#include "core/async.hpp"
#include "core/console.hpp"
#include "core/spawn.hpp"
#include "core/tcp_listen.hpp"
#include "remote/files/file_transfers.hpp"
#include "session/connect_session.hpp"
#include "viewer/file_upload_target.hpp"
#include "viewer/local_viewer.hpp"
#include "viewer/viewer_upload.hpp"

namespace tervol::app {
namespace {

struct FrameCounters {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
};

using SharedFrame = viewer::JpegFrame;

awaitable<void> print_video_stats(std::shared_ptr<FrameCounters> counters) {
  constexpr auto period = std::chrono::seconds(5);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now() + period;
  for (;;) {
    timer.expires_at(due);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    due += period;
    const auto frames = counters->frames.exchange(0);
    const auto bytes = counters->bytes.exchange(0);
    if (auto line = video_stats_line(frames, bytes)) core::print_out(*line);
  }
}

}  // namespace

awaitable<core::Status> connect_command(std::string server_url, std::string id,
                                        std::string password) {
  const auto executor = co_await asio::this_coro::executor;

  auto [latest_frame, latest_frame_reader] = core::make_watch<SharedFrame>(nullptr);
  auto counters = std::make_shared<FrameCounters>();
  auto latest = std::make_shared<core::WatchSender<SharedFrame>>(std::move(latest_frame));
  session::FrameSink count_frame([counters, latest](session::JpegFrame frame) {
    counters->frames.fetch_add(1);
    counters->bytes.fetch_add(frame.size());
    latest->send(std::make_shared<const session::JpegFrame>(std::move(frame)));
  });

  auto [input_sender, input_queue] =
      viewer::make_input_queue();

  const std::string view_address = env_text("TERVOL_VIEW").value_or(default_view_addr);
  const std::string view_token = new_view_token();
  core::print_out(viewer_line(view_address, view_token));

  auto files = file_settings_from_env();
  co_await core::run_blocking([] { remove_leftovers(true); });

  // The viewer binds before anything else happens: a user who cannot open the page must not be
  // left with a session that nobody can see or control.
  auto binding = viewer::bind_local_viewer(view_address);
  auto listener = co_await std::move(binding);
  if (!listener) {
    co_return core::listen_error("el visor local", view_address, listener.error());
  }
  // The viewer holds the only input sender: when it ends, the session ends with it. Browser
  // uploads go to the send queue of the session's open "file" channel.
  viewer::ViewerContext viewer{view_token, std::move(latest_frame_reader), std::move(input_sender),
                               viewer::file_upload_target(files)};
  core::spawn_task(executor, "visor local", viewer::serve_local_viewer(std::move(*listener), std::move(viewer)));

  core::spawn_task(executor, "estadísticas de vídeo", print_video_stats(counters));

  session::ConnectEventSink print_connect_status([](session::ConnectEvent event) {
    if (auto text = connect_event_text(event)) core::print_out(*text);
  });

  core::StopSignal stop;
  stop_on_ctrl_c(executor, stop);

  auto clipboard_allowed = std::make_shared<std::atomic<bool>>(!env_switch("TERVOL_NOCLIP"));

  // Only the newest screen choice matters: a burst the session has not taken yet keeps its last.
  auto [screen_sender, screen_choice] =
      core::make_queue<std::int64_t>({.items = 16}, core::Overflow::drop_oldest);
  const auto screen = parse_screen_env(env_text("TERVOL_SCREEN"));
  if (screen.invalid) core::print_err(screen_env_warning);
  if (screen.index) screen_sender.send(*screen.index);

  session::ConnectRequest request{.server_url = std::move(server_url),
                                  .host_id = std::move(id),
                                  .password = std::move(password),
                                  .settings = connect_settings_from_env(),
                                  .make_peer = platform_peer_factory(),
                                  .clipboard = platform_clipboard(),
                                  .clipboard_allowed = std::move(clipboard_allowed),
                                  .files = std::move(files),
                                  .events = std::move(print_connect_status),
                                  .frames = std::move(count_frame),
                                  .input_queue = std::move(input_queue),
                                  .screen_choice = std::move(screen_choice),
                                  .stop = std::move(stop)};
  auto ended = co_await session::connect_session(std::move(request));
  co_await core::run_blocking([] { viewer::remove_own_uploads(); });
  co_return ended;
}

}  // namespace tervol::app
