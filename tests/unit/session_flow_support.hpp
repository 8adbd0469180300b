#pragma once
// The session flows in the small: the real signalling hub on loopback (LocalHub), loopback peer
// connections, fake screens and input, a recorder of what each flow reports, and a runner that
// stops every flow it started before it lets go of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/overloaded.hpp"
#include "fakes/fake_input_backend.hpp"
#include "fakes/fake_screen_source.hpp"
#include "fakes/loopback_peer.hpp"
#include "local_hub.hpp"
#include "session/connect_session.hpp"
#include "session/host_session.hpp"
#include "support/loopback_drain.hpp"

namespace tervol::session::flow_test {

using namespace std::chrono_literals;

// Every wait of these tests is on an event and bounded by this.
inline constexpr std::chrono::milliseconds event_limit = 5s;

// What a flow reported, one line per event, in order; safe from any thread.
class EventLog {
 public:
  void add(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool wait(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, event_limit, [&] { return done(lines_); });
  }
  // Until `line` has been reported `times` times.
  bool wait_line(const std::string& line, std::size_t times = 1) {
    return wait([&](const auto& lines) { return count_in(lines, line) >= times; });
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(mu_);
    return count_in(lines_, line);
  }
  bool has(const std::string& line) const { return count(line) > 0; }
  // The text after `prefix` in the latest line that starts with it.
  std::string latest(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->starts_with(prefix)) return it->substr(prefix.size());
    }
    return {};
  }

 private:
  static std::size_t count_in(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

inline std::string host_event_line(const HostEvent& event) {
  return std::visit(
      core::Overloaded{
          [](const host_event::Id& e) { return "id " + e.id; },
          [](const host_event::Password& e) { return "contraseña " + e.password; },
          [](const host_event::Status& e) { return e.text; },
          [](const host_event::ClientConnected&) { return std::string("cliente conectado"); },
          [](const host_event::Route& e) { return "ruta " + e.route; },
          [](const host_event::ClientDisconnected&) { return std::string("cliente desconectado"); },
          [](const host_event::CaptureFailed& e) { return e.text; },
      },
      event);
}

inline std::string connect_event_line(const ConnectEvent& event) {
  return std::visit(
      core::Overloaded{
          [](const connect_event::Screens& e) {
            return "pantallas " + std::to_string(e.screens.size());
          },
          [](const connect_event::Status& e) { return e.text; },
          [](const connect_event::Connected&) { return std::string("conectado"); },
          [](const connect_event::Route& e) { return "ruta " + e.route; },
          [](const connect_event::Disconnected&) { return std::string("desconectado"); },
      },
      event);
}

inline rtc::LoopbackBehaviour never_gathering() {
  rtc::LoopbackBehaviour b;
  b.gathers = false;
  return b;
}
inline rtc::LoopbackBehaviour never_connecting() {
  rtc::LoopbackBehaviour b;
  b.connects = false;
  return b;
}
inline rtc::LoopbackBehaviour failing_descriptions() {
  rtc::LoopbackBehaviour b;
  b.description_error = "fallo de prueba";
  return b;
}

inline const std::string CONNECTING = "Conectando con el servidor...";
inline const std::string CHECKING_PASSWORD = "Verificando contraseña...";
inline const std::string DIRECT_CONNECTION = "Estableciendo conexión directa...";

// A small screen that changes at every grab: a still screen is sent again only every two
// seconds, and a video sender notices that its channel has closed only at its next frame.
inline std::shared_ptr<test::FakeScreenSource> changing_screen() {
  auto grabs = std::make_shared<std::atomic<std::uint32_t>>(0);
  test::FakeScreenState state;
  state.monitors = {test::fake_monitor("uno", 0, 0, 64, 48, true)};
  state.paint = [grabs](std::int32_t x, std::int32_t y) {
    if (x == 0 && y == 0) grabs->fetch_add(1);
    return (static_cast<std::uint32_t>(x + y) + grabs->load() * 0x010101) & 0xFFFFFF;
  };
  return std::make_shared<test::FakeScreenSource>(std::move(state));
}

// Quick to notice a session's end: a video sender at its next frame, the screen-list watcher
// at its next look.
inline HostSettings quick_host() {
  HostSettings settings;
  settings.video.fps = 30;
  settings.limits.screen_list_poll = 20ms;
  return settings;
}

// One host: its settings, fakes and stop; the flow itself comes from session().
struct HostSide {
  HostSettings settings = quick_host();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  core::StopSignal stop;
  core::Kick kick;
  std::shared_ptr<test::FakeScreenSource> screens = changing_screen();
  // Also told each reported line, on the flow's thread as the flow reports it.
  std::function<void(const std::string&)> on_line;

  awaitable<core::Status> session(rtc::PeerFactory make_peer, std::string url) {
    auto input = std::make_shared<fakes::FakeInputState>();
    HostBackends backends{std::move(make_peer), screens, [input] {
                            return core::Result<std::unique_ptr<remote::InputBackend>>(
                                std::make_unique<fakes::FakeInputBackend>(input));
                          },
                          nullptr};  // no clipboard exchange in these sessions
    HostEventSink sink([log = log, on_line = on_line](HostEvent event) {
      std::string line = host_event_line(event);
      if (on_line) on_line(line);
      log->add(std::move(line));
    });
    HostRequest request{.server_url = std::move(url),
                        .backends = std::move(backends),
                        .settings = settings,
                        .files = remote::new_file_transfers(true, {}),
                        .control_allowed = std::make_shared<std::atomic<bool>>(true),
                        .clipboard_allowed = std::make_shared<std::atomic<bool>>(true),
                        .events = std::move(sink),
                        .stop = stop,
                        .kick = kick};
    return host_session(std::move(request));
  }

  std::string id() const { return log->latest("id "); }
  std::string password() const { return log->latest("contraseña "); }
  // Until the first password is out (it follows the ID).
  bool wait_registered() {
    return log->wait([](const auto& lines) {
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("contraseña "); });
    });
  }
};

// One controller: its settings, stop and queues; the flow itself comes from session().
struct ControllerSide {
  ConnectSettings settings;
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<EventLog> pictures = std::make_shared<EventLog>();  // "imagen" per frame
  core::StopSignal stop;
  // Kept: the session ends once every sender of the input queue is gone.
  std::optional<core::QueueSender<std::string>> input;
  std::optional<core::QueueSender<std::int64_t>> screen_choice;

  awaitable<core::Status> session(rtc::PeerFactory make_peer, std::string url, std::string id,
                                  std::string password) {
    auto [input_sender, input_queue] =
        core::make_queue<std::string>({.items = 256}, core::Overflow::reject);
    auto [choice_sender, choice_queue] =
        core::make_queue<std::int64_t>({.items = 16}, core::Overflow::drop_oldest);
    input.emplace(std::move(input_sender));
    screen_choice.emplace(std::move(choice_sender));
    ConnectEventSink sink([log = log](ConnectEvent event) { log->add(connect_event_line(event)); });
    FrameSink count([pictures = pictures](JpegFrame) { pictures->add("imagen"); });
    ConnectRequest request{.server_url = std::move(url),
                           .host_id = std::move(id),
                           .password = std::move(password),
                           .settings = settings,
                           .make_peer = std::move(make_peer),
                           .clipboard = nullptr,
                           .clipboard_allowed = std::make_shared<std::atomic<bool>>(true),
                           .files = remote::new_file_transfers(true, {}),
                           .events = std::move(sink),
                           .frames = std::move(count),
                           .input_queue = std::move(input_queue),
                           .screen_choice = std::move(choice_queue),
                           .stop = stop};
    return connect_session(std::move(request));
  }
};

// Runs flows on a small pool. Whatever happens in a test, every flow started here is stopped
// and waited for before the pool goes.
class FlowRunner {
 public:
  FlowRunner() = default;
  FlowRunner(const FlowRunner&) = delete;
  FlowRunner& operator=(const FlowRunner&) = delete;
  ~FlowRunner() {
    for (auto& stop : stops_) stop.notify();
    for (auto& result : results_) {
      if (result.wait_for(event_limit) != std::future_status::ready) {
        ADD_FAILURE() << "a flow did not end on stop";
        std::abort();  // its frame still refers to this pool
      }
    }
    // The loopback peers' handlers, still queued on their delivery thread, start work on this
    // pool (state changes, closes): let them run while the pool still runs, and again after it.
    test::drain_loopback_delivery(event_limit);
    pool_.join();
    test::drain_loopback_delivery(event_limit);
  }

  std::shared_future<core::Status> start(awaitable<core::Status> flow, core::StopSignal stop) {
    auto promise = std::make_shared<std::promise<core::Status>>();
    std::shared_future<core::Status> result = promise->get_future().share();
    asio::co_spawn(pool_, std::move(flow), [promise](std::exception_ptr e, core::Status status) {
      promise->set_value(e ? core::Status(core::Error("excepción escapada")) : std::move(status));
    });
    stops_.push_back(std::move(stop));
    results_.push_back(result);
    return result;
  }

 private:
  asio::thread_pool pool_{4};
  std::vector<core::StopSignal> stops_;
  std::vector<std::shared_future<core::Status>> results_;
};

// The flow's result, once it has ended (bounded).
inline core::Status ended(const std::shared_future<core::Status>& result) {
  if (result.wait_for(event_limit) != std::future_status::ready) {
    return core::Error("(the flow has not ended)");
  }
  return result.get();
}

inline bool still_running(const std::shared_future<core::Status>& result) {
  return result.wait_for(0s) != std::future_status::ready;
}

// A hub with a host on it, and the runner of their flows (last: it stops and waits for the
// flows before anything else goes).
struct Scene {
  test::LocalHub hub;
  rtc::LoopbackNetwork network;
  HostSide host;
  FlowRunner runner;
  std::shared_future<core::Status> hosting;

  // Starts the host with peer connections that behave as `behaviour`; true once it has its
  // first password.
  bool start_host(rtc::LoopbackBehaviour behaviour = {}) {
    hosting = runner.start(host.session(network.factory(std::move(behaviour)), hub.url()),
                           host.stop);
    return host.wait_registered();
  }

  // Starts `controller` against this host (with its current password unless one is given).
  std::shared_future<core::Status> start_controller(ControllerSide& controller,
                                                    std::optional<std::string> password = {},
                                                    rtc::LoopbackBehaviour behaviour = {}) {
    return start_controller_at(controller, hub.url(), password.value_or(host.password()),
                               std::move(behaviour));
  }
  std::shared_future<core::Status> start_controller_at(ControllerSide& controller,
                                                       std::string url, std::string password,
                                                       rtc::LoopbackBehaviour behaviour = {}) {
    return runner.start(controller.session(network.factory(std::move(behaviour)), std::move(url),
                                           host.id(), std::move(password)),
                        controller.stop);
  }
};

// "" for success, else the error's headline.
inline std::string outcome(const core::Status& status) { return status ? "" : status.error().text(); }

}  // namespace tervol::session::flow_test
