// Sharing this computer: one task per switch-on, retrying every 5 s after a failure.

#include <chrono>

#include "core/asio.hpp"
#include "gui/bridge.hpp"
#include "session/host_session.hpp"

namespace tervol::gui {

namespace {

awaitable<void> gui_host_task(SessionBackends backends, std::string server, remote::FileTransfers files,
                              session::SharedFlag control, session::SharedFlag clipboard,
                              UiEventQueue queue, core::StopSignal stop, core::Kick kick,
                              SharedFlag stop_flag, Generation generation) {
  const session::HostEventSink sink = push_host_event(queue, generation);
  for (;;) {
    auto result = co_await session::host_session(backends.host, backends.host_settings, server,
                                                 files, control, clipboard, sink, stop, kick);
    if (*stop_flag) break;
    queue.push(ui_event::HostError{generation, result ? std::string("desconectado") : result.error().text()});
    asio::steady_timer pause(co_await asio::this_coro::executor, backends.host_retry_delay);
    auto stopped = [&]() -> awaitable<void> { co_await stop.wait(); };
    auto waited = [&]() -> awaitable<void> {
      boost::system::error_code ec;
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (stopped() || waited());
    if (*stop_flag || stop.is_set()) break;
  }
  queue.push(ui_event::HostStopped{generation});
}

}  // namespace

void start_sharing(GuiState& state) {
  if (state.host_stop) return;
  state.host_stop.emplace();
  state.host_stop_flag = std::make_shared<std::atomic<bool>>(false);
  state.host_status = HostStatus::no_server;
  state.host_error.reset();
  const Generation generation = ++state.last_generation;
  state.host_generation = generation;
  asio::co_spawn(asio::make_strand(state.runtime),
                 gui_host_task(state.backends, state.config.server, state.host_files,
                               state.control_allowed, state.clipboard_allowed, state.ui_events,
                               *state.host_stop, state.kick_signal, state.host_stop_flag, generation),
                 asio::detached);
}

void stop_sharing(GuiState& state) {
  if (state.host_stop_flag) *state.host_stop_flag = true;
  if (auto stop = std::exchange(state.host_stop, std::nullopt)) stop->notify();
}

}  // namespace tervol::gui
