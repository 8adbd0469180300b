#include "gui/sharing.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/spawn.hpp"
#include "session/host_session.hpp"

namespace tervol::gui {
namespace {

// What one sharing task holds: the flow's request, filled from copies of the window's shared
// parts, never the GuiState.
struct HostTask {
  Generation generation = 0;
  session::HostRequest request;
  std::chrono::milliseconds retry_delay{};
  UiEventQueue queue;
  SharedFlag stop_flag;  // set before `request.stop` is notified
};

// True when `stop` comes before `delay` has passed.
awaitable<bool> stopped_within(core::StopSignal stop, std::chrono::milliseconds delay) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto outcome = co_await (stop.wait() || timer.async_wait(use_awaitable));
  co_return outcome.index() == 0;
}

awaitable<void> gui_host_task(HostTask task) {
  for (;;) {
    session::HostRequest request = task.request;  // each run gets its own copy
    auto ended = co_await session::host_session(std::move(request));
    // Told to stop: whatever the flow returned is not shown.
    if (task.stop_flag->load()) break;
    task.queue.push(ui_event::HostError{
        task.generation, ended ? std::string(host_disconnected_text) : ended.error().text()});
    // The signal is latched, so a stop given at any moment since the flow returned ends the
    // pause at once.
    if (co_await stopped_within(task.request.stop, task.retry_delay) || task.stop_flag->load()) break;
  }
  task.queue.push(ui_event::HostStopped{task.generation});
}

}  // namespace

void start_sharing(GuiState& state) {
  if (state.host_stop) return;
  state.host_stop.emplace();
  // The old flag stays with the task that holds it, so that task still knows it was stopped.
  state.host_stop_flag = std::make_shared<std::atomic<bool>>(false);
  state.host_status = HostStatus::no_server;
  state.host_error.reset();
  state.host_generation = ++state.last_generation;
  HostTask task{.generation = state.host_generation,
                .request = {.server_url = state.config.server,
                            .backends = state.backends.host,
                            .settings = state.backends.host_settings,
                            .files = state.host_files,
                            .control_allowed = state.control_allowed,
                            .clipboard_allowed = state.clipboard_allowed,
                            .events = push_host_event(state.ui_events, state.host_generation),
                            .stop = *state.host_stop,
                            .kick = state.kick_signal},
                .retry_delay = state.backends.host_retry_delay,
                .queue = state.ui_events,
                .stop_flag = state.host_stop_flag};
  // A task that fails ends sharing as a task that was told to stop does: no retry follows it.
  auto end_sharing = [queue = state.ui_events, generation = task.generation] {
    queue.push(ui_event::HostStopped{generation});
  };
  core::spawn_task(asio::make_strand(state.runtime), "compartir este equipo", gui_host_task(std::move(task)),
                   std::move(end_sharing));
}

void stop_sharing(GuiState& state) {
  if (state.host_stop_flag) state.host_stop_flag->store(true);
  // No retry follows once sharing is off, so the last failure's "(reintentando en 5 s)" goes.
  state.host_error.reset();
  if (auto stop = std::exchange(state.host_stop, std::nullopt)) stop->notify();
}

void disconnect_viewer(GuiState& state) { state.kick_signal.notify(); }

}  // namespace tervol::gui
