#pragma once
// The desktop window's whole state. Only the UI thread touches a GuiState; the tasks it starts
// reach it through the UiEventQueue and the shared flags below alone.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/queue.hpp"
#include "gui/config.hpp"
#include "gui/frame_slot.hpp"
#include "gui/input_capture_state.hpp"
#include "gui/ui_event.hpp"
#include "platform/window/texture.hpp"
#include "remote/files/file_transfers.hpp"
#include "remote/screens/screen_info.hpp"
#include "session/flow_settings.hpp"
#include "session/host_backends.hpp"

namespace tervol::gui {

// The sharing line of the host panel.
enum class HostStatus : std::uint8_t {
  off = 0,        // "Desactivado"
  no_server = 1,  // "Sin conexión con el servidor"
  online = 2,     // "En línea, esperando conexión"
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What the window's session tasks run on, picked by the front end that opens the window (the
// X11 and WebRTC implementations in the program, loopback twins in tests). The connect flow
// uses the host backends' peer factory and clipboard.
struct SessionBackends {
  session::HostBackends host;
  session::HostSettings host_settings;
  session::ConnectSettings connect_settings;
  remote::FileSettings file_settings;  // of both sides' file transfers
  std::chrono::milliseconds host_retry_delay{5000};  // between a failed sharing attempt and the next
};

// One connection to another computer, from "Conectar" until its flow has returned.
struct ConnectSession {
  Generation generation = 0;  // of the connect task; its events carry it
  std::optional<std::size_t> selected;  // screen shown by the host; none: all screens
  std::vector<remote::ScreenInfo> screen_list;
  std::optional<platform::window::Texture> texture;  // "remote", made on the first picture
  std::optional<FrameTimes> shown_times;  // the picture uploaded this frame, for the frame trace
  std::string status = "Conectando...";
  std::optional<std::string> route;
  remote::FileTransfers files;
  std::chrono::steady_clock::time_point rate_since;
  core::StopSignal stop_signal;  // "Cancelar" and "Desconectar" notify it
  core::QueueSender<std::string> input_sender;
  core::QueueSender<std::int64_t> choice_sender;  // -1: all screens
  FrameSlotPtr frames;
  SharedFlag session_clipboard;
  std::uint64_t frames_at_last_rate = 0;
  float frame_rate = 0;
  bool is_connected = false;
  bool control_on = true;
  InputCaptureState input_state;
};

struct GuiState {
  asio::any_io_executor runtime;  // the GUI runtime, where every task is started
  SessionBackends backends;
  Config config;
  std::optional<std::filesystem::path> config_file;  // where `config` is saved; none: not saved
  std::optional<core::StopSignal> host_stop;  // present exactly while sharing is switched on
  SharedFlag host_stop_flag;  // set before host_stop is notified; a fresh one at every start
  Generation host_generation = 0;  // of the current (or last) sharing task
  Generation last_generation = 0;  // the last number handed out
  core::Kick kick_signal;  // "Desconectar al cliente"
  SharedFlag control_allowed;
  SharedFlag clipboard_allowed;
  remote::FileTransfers host_files;
  HostStatus host_status = HostStatus::off;
  std::optional<std::string> host_id;
  std::string host_password;
  std::optional<std::string> host_error;
  bool viewer_connected = false;
  std::optional<std::string> host_route;
  std::string id_input;
  std::string password_input;
  std::optional<std::string> connect_message;
  std::optional<ConnectSession> session;
  std::optional<std::string> notice;
  bool notice_is_error = false;
  std::optional<std::filesystem::path> received_folder;
  bool settings_open = false;
  std::string server_input;
  bool fullscreen = false;
  bool frame_trace = false;  // one console line per remote picture shown (benchmarks)
  UiEventQueue ui_events;
  core::StopSignal window_closing;  // notified when the window closes: ends open file dialogs
  // File dialogs whose task has not ended yet; the window waits for them as it closes.
  std::shared_ptr<std::atomic<int>> open_dialogs = std::make_shared<std::atomic<int>>(0);

  explicit GuiState(UiEventQueue queue) : ui_events(std::move(queue)) {}
};

// Whether an event of the sharing task `generation` is for the current task: events of a task
// that was switched off are ignored, and so is everything but its HostStopped once sharing is
// off, so a replaced task can change nothing.
[[nodiscard]] inline bool from_current_host_task(const GuiState& state, Generation generation,
                                                 bool is_stop) {
  return generation == state.host_generation && (is_stop || state.host_stop.has_value());
}

// Whether an event of the connect task `generation` is for the session the window holds.
[[nodiscard]] inline bool from_current_connection(const GuiState& state, Generation generation) {
  return state.session && state.session->generation == generation;
}

}  // namespace tervol::gui
