#include "gui/connecting.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/queue.hpp"
#include "core/spawn.hpp"
#include "core/utf8.hpp"
#include "session/connect_session.hpp"

namespace tervol::gui {
namespace {

// The window puts one input message per drawn frame: this is several seconds of them, more
// than a live connection ever leaves waiting. Past it new input is refused, not reordered.
constexpr std::size_t input_queue_items = 1024;
// Only the newest screen choice matters.
constexpr std::size_t choice_queue_items = 16;

// What one connect task holds: the flow's request, filled from copies of the session's shared
// parts, never the GuiState.
struct ConnectTask {
  Generation generation = 0;
  session::ConnectRequest request;
  UiEventQueue queue;
};

awaitable<void> gui_connect_task(ConnectTask task) {
  auto ended = co_await session::connect_session(std::move(task.request));
  task.queue.push(ui_event::ConnectEnded{
      task.generation, ended ? std::nullopt : std::optional<std::string>(ended.error().text())});
}

}  // namespace

std::string digits_only(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::variant<ConnectForm, std::string> check_connect_form(const std::string& id_input,
                                                          const std::string& password_input) {
  std::string id = digits_only(id_input);
  if (id.size() != 9) return std::string(id_digits_message);
  // Unicode white space goes too (a no-break space pasted with the password, say).
  const std::string_view password = core::valid_utf8(password_input)
                                        ? core::trim_white(password_input)
                                        : std::string_view(password_input);
  if (password.empty()) return std::string(password_prompt_text);
  return ConnectForm{std::move(id), std::string(password)};
}

void connect_to_peer(GuiState& state) {
  auto checked = check_connect_form(state.id_input, state.password_input);
  if (auto* refusal = std::get_if<std::string>(&checked)) {
    state.connect_message = std::move(*refusal);
    return;
  }
  auto& form = std::get<ConnectForm>(checked);
  state.connect_message.reset();
  // Saved before the flow starts: the ID is kept even when the connection then fails.
  state.config.last_id = form.id;
  save_config(state.config_file, state.config);

  auto [input_sender, input] =
      core::make_queue<std::string>({.items = input_queue_items}, core::Overflow::reject);
  auto [choice_sender, choices] =
      core::make_queue<std::int64_t>({.items = choice_queue_items}, core::Overflow::drop_oldest);
  ConnectSession session;
  session.generation = ++state.last_generation;
  session.files = remote::new_file_transfers(state.config.allow_files, push_file_event(state.ui_events),
                                             state.backends.file_settings);
  session.rate_since = std::chrono::steady_clock::now();
  session.input_sender = std::move(input_sender);
  session.choice_sender = std::move(choice_sender);
  session.frames = std::make_shared<FrameSlot>(state.ui_events.ui());
  session.session_clipboard = std::make_shared<std::atomic<bool>>(state.config.allow_clipboard);

  ConnectTask task{
      .generation = session.generation,
      .request = {.server_url = state.config.server,
                  .host_id = std::move(form.id),
                  .password = std::move(form.password),
                  .settings = state.backends.connect_settings,
                  .make_peer = state.backends.host.make_peer,
                  .clipboard = state.backends.host.clipboard,
                  .clipboard_allowed = session.session_clipboard,
                  .files = session.files,
                  .events = push_connect_event(state.ui_events, session.generation),
                  .frames = push_frame(session.frames),
                  .input_queue = std::move(input),
                  .screen_choice = std::move(choices),
                  .stop = session.stop_signal},
      .queue = state.ui_events};
  state.session = std::move(session);
  // A task that fails ends its connection as a failed flow would.
  auto end_session = [queue = state.ui_events, generation = task.generation] {
    queue.push(ui_event::ConnectEnded{generation, std::string(internal_error_text)});
  };
  core::spawn_task(asio::make_strand(state.runtime), "conexión con el otro equipo",
                   gui_connect_task(std::move(task)), std::move(end_session));
}

void end_connection(GuiState& state) {
  if (state.session) state.session->stop_signal.notify();
}

}  // namespace tervol::gui
