#pragma once
// The window's whole state, owned by the UI thread, and the record of one connection to another
// computer. Tasks reach it only through the UiEventQueue and the shared flags.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/queue.hpp"
#include "gui/config.hpp"
#include "gui/frame_slot.hpp"
#include "gui/input_capture.hpp"
#include "gui/ui_event.hpp"
#include "remote/clipboard.hpp"
#include "remote/file_transfers.hpp"
#include "remote/screen_info.hpp"
#include "rtc/peer_connection.hpp"
#include "session/backends.hpp"
#include "session/flow_settings.hpp"
#include "session/host_handlers.hpp"

namespace tervol::gui {

// What the front end picks for the window's flows (the platform's implementations).
struct GuiBackends {
  std::function<session::HostBackends()> host;
  rtc::PeerFactory peer;
  remote::ClipboardPtr clipboard;
  session::HostSettings host_settings;
  session::ConnectSettings connect_settings;
};

enum class HostStatus : std::uint8_t { off, no_server, online };

struct ConnectSession {
  std::uint64_t generation = 0;
  std::optional<std::size_t> selected;
  std::vector<remote::ScreenInfo> screen_list;
  unsigned texture = 0;  // GL texture name, 0 until the first picture
  std::uint32_t texture_width = 0;
  std::uint32_t texture_height = 0;
  std::string status = "Conectando...";
  std::optional<std::string> route;
  remote::FileTransfers files;
  std::chrono::steady_clock::time_point rate_since;
  core::StopSignal stop_signal;
  core::QueueSender<std::string> input_sender;
  core::QueueSender<std::int64_t> choice_sender;
  FrameSlotPtr frames;
  session::SharedFlag session_clipboard;
  std::uint64_t frames_at_last_rate = 0;
  float frame_rate = 0;
  bool is_connected = false;
  bool control_on = true;
  InputCaptureState input_state;
};

struct GuiState {
  asio::any_io_executor runtime;
  GuiBackends backends;
  Config config;
  std::optional<core::StopSignal> host_stop;
  std::shared_ptr<std::atomic<bool>> host_stop_flag;
  std::uint64_t host_generation = 0;
  core::Kick kick_signal;
  session::SharedFlag control_allowed;
  session::SharedFlag clipboard_allowed;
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
  std::uint64_t connect_generation = 0;
  std::optional<ConnectSession> session;
  std::optional<std::string> notice;
  bool notice_is_error = false;
  std::optional<std::filesystem::path> received_folder;
  bool settings_open = false;
  std::string server_input;
  bool fullscreen = false;
  UiEventQueue ui_events;
};

}  // namespace tervol::gui
