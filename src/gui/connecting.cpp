// Connecting to another computer: the form's checks, the session record and its task.

#include <chrono>

#include "core/asio.hpp"
#include "gui/bridge.hpp"
#include "session/connect_session.hpp"

namespace tervol::gui {

namespace {

awaitable<void> gui_connect_task(SessionBackends backends, std::string server, std::string id,
                                 std::string password, remote::FileTransfers files,
                                 UiEventQueue queue, FrameSlotPtr frames,
                                 session::SharedFlag clipboard,
                                 core::QueueReceiver<std::string> input,
                                 core::QueueReceiver<std::int64_t> choices,
                                 core::StopSignal stop, Generation generation) {
  session::ConnectEventSink events = push_connect_event(queue, generation);
  session::FrameSink frame_sink = push_frame(frames);
  auto result = co_await session::connect_session(
      backends.host.make_peer, backends.host.clipboard, backends.connect_settings, std::move(files),
      std::move(server), std::move(id), std::move(password), std::move(clipboard),
      std::move(events), std::move(frame_sink), std::move(input), std::move(choices),
      std::move(stop));
  queue.push(ui_event::ConnectEnded{
      generation, result ? std::nullopt : std::optional<std::string>(result.error().text())});
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string digits_only(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

void connect_to_peer(GuiState& state) {
  const std::string id = digits_only(state.id_input);
  if (id.size() != 9) {
    state.connect_message = "El ID debe tener 9 dígitos.";
    return;
  }
  const std::string password = trimmed(state.password_input);
  if (password.empty()) {
    state.connect_message = "Escribe la contraseña.";
    return;
  }
  state.connect_message.reset();
  state.config.last_id = id;
  save_config(state.config);

  auto frames = std::make_shared<FrameSlot>(state.ui_events.ui());
  auto [input_sender, input_queue] =
      core::make_queue<std::string>({.items = 1024}, core::Overflow::drop_oldest);
  auto [choice_sender, choice_queue] =
      core::make_queue<std::int64_t>({.items = 16}, core::Overflow::drop_oldest);
  const UiEventQueue queue = state.ui_events;
  ConnectSession session;
  session.generation = ++state.last_generation;
  session.files = remote::new_file_transfers(state.config.allow_files, push_file_event(queue));
  session.rate_since = std::chrono::steady_clock::now();
  session.input_sender = std::move(input_sender);
  session.choice_sender = std::move(choice_sender);
  session.frames = frames;
  session.session_clipboard = std::make_shared<std::atomic<bool>>(state.config.allow_clipboard);
  asio::co_spawn(asio::make_strand(state.runtime),
                 gui_connect_task(state.backends, state.config.server, id, password, session.files,
                                  state.ui_events, frames, session.session_clipboard,
                                  std::move(input_queue), std::move(choice_queue),
                                  session.stop_signal, session.generation),
                 asio::detached);
  state.session = std::move(session);
}

void end_connection(GuiState& state) {
  if (state.session) state.session->stop_signal.notify();
}

}  // namespace tervol::gui
