#include "gui/run_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>

#include "core/resources.hpp"
#include "gui/apply_events.hpp"
#include "gui/connecting.hpp"
#include "gui/sharing.hpp"
#include "gui/update_ui.hpp"
#include "platform/window/window.hpp"
#include "remote/clipboard/png_codec.hpp"

namespace tervol::gui {

namespace {

using platform::window::Window;
using Clock = std::chrono::steady_clock;

// The window as the frame update sees it, for one frame's input at a time.
class ShellControl final : public WindowControl {
 public:
  explicit ShellControl(Window& window) : window_(window), repaint_(window.repaint_handle()) {}
  ~ShellControl() override {
    if (crosshair_cursor_) glfwDestroyCursor(crosshair_cursor_);
  }

  void start_frame(platform::window::FrameInput input) {
    crosshair_ = false;
    input_ = std::move(input);
    for (const auto& record : input_.events) {
      if (auto* drop = std::get_if<platform::window::record::Drop>(&record)) {
        for (const auto& path : drop->paths) dropped_.emplace_back(path);
      }
    }
  }

  std::vector<std::filesystem::path> take_dropped() override { return std::exchange(dropped_, {}); }
  void request_inner_size(int width, int height) override { window_.set_inner_size(width, height); }
  void set_fullscreen(bool on) override { window_.set_fullscreen(on); }
  void repaint_after(std::chrono::milliseconds delay) override { repaint_.request_repaint_after(delay); }
  void show_crosshair() override { crosshair_ = true; }
  const platform::window::FrameInput& frame_input() const override { return input_; }

  // ImGui leaves the pointer alone; a crosshair over the remote picture, else the arrow.
  void apply_cursor() {
    GLFWcursor* wanted = nullptr;
    if (crosshair_) {
      if (!crosshair_cursor_) crosshair_cursor_ = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
      wanted = crosshair_cursor_;
    }
    if (wanted != current_) {
      glfwSetCursor(window_.handle(), wanted);
      current_ = wanted;
    }
  }

 private:
  Window& window_;
  platform::window::RepaintHandle repaint_;
  platform::window::FrameInput input_;
  std::vector<std::filesystem::path> dropped_;
  bool crosshair_ = false;
  GLFWcursor* crosshair_cursor_ = nullptr;
  GLFWcursor* current_ = nullptr;
};

std::optional<platform::window::Icon> window_icon() {
  const auto png = core::find_resource("icon/tervol-link.png");
  if (!png) return std::nullopt;
  auto image = remote::png_decode_rgba(*png);
  if (!image) return std::nullopt;
  return platform::window::Icon{int(image->width), int(image->height),
                                std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.end())};
}

// Closing: sharing and the connection are told to stop and open file dialogs are closed; their
// tasks get about a second to end (the host side closes its session, so no key stays held here;
// a dialog's program is reaped on the blocking pool, which the runtime's end would wait for)
// before the runtime goes.
void stop_tasks(GuiState& state, ShellControl& control) {
  const Generation host_generation = state.host_generation;
  bool host_done = !state.host_stop.has_value() && state.host_status == HostStatus::off;
  stop_sharing(state);
  end_connection(state);
  state.window_closing.notify();
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  for (int round = 0; round < 200 && Clock::now() < deadline; ++round) {
    for (UiEvent& event : state.ui_events.take_all()) {
      if (auto* stopped = std::get_if<ui_event::HostStopped>(&event);
          stopped && stopped->generation == host_generation) {
        host_done = true;
      }
      apply_ui_event(state, std::move(event), control);
    }
    if (host_done && !state.session && *state.open_dialogs == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

core::Error window_open_error(const std::string& toolkit_text) {
  return core::Error("no se pudo abrir la ventana: " + toolkit_text);
}

core::Status run_window(WindowStart start) {
  platform::window::WindowOptions options{
      .title = "Tervol Link",
      .app_id = "tervol-link",
      .width = home_width,
      .height = home_height,
      .min_width = 640,
      .min_height = 480,
      .icon = window_icon(),
  };
  auto opened = Window::open(options);
  if (!opened) {
    start.shut_down_runtime();
    return window_open_error(opened.error().text());
  }
  Window& window = **opened;
  ImGui::StyleColorsDark();
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  {
    ShellControl control(window);
    GuiState state = load_settings_and_build_app(start, window.repaint_handle());
    const auto repaint = window.repaint_handle();
    int settling = 0;
    while (!window.should_close()) {
      window.wait();
      platform::window::FrameInput input = window.begin_frame();
      // ImGui needs the frames after an input to finish it (a click is a press in one frame and
      // a release in a later one, even when both arrived together), so two more follow.
      settling = input.events.empty() ? settling - 1 : 2;
      if (settling > 0) repaint.request_repaint();
      control.start_frame(std::move(input));
      update_ui(state, control, window.fonts());
      control.apply_cursor();
      window.end_frame();
      if (state.frame_trace) trace_shown_frame(state);
    }
    glfwHideWindow(window.handle());
    stop_tasks(state, control);
    // Every thread that could still report to the window ends before the window system does;
    // the state (its texture included) goes while the GL context still exists.
    start.shut_down_runtime();
  }
  opened->reset();
  return {};
}

}  // namespace tervol::gui
