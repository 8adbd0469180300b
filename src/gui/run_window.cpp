#include "gui/run_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/resources.hpp"
#include "gui/apply_events.hpp"
#include "gui/bridge.hpp"
#include "gui/fonts.hpp"
#include "gui/update_ui.hpp"
#include "remote/png_codec.hpp"

namespace tervol::gui {

namespace {

using Clock = std::chrono::steady_clock;

// GLFW reports its errors through a callback; the last text is what the user sees.
std::mutex glfw_error_mutex;
std::string glfw_error_text;

void remember_glfw_error(int, const char* text) {
  std::lock_guard lock(glfw_error_mutex);
  glfw_error_text = text ? text : "";
}

std::string last_glfw_error() {
  std::lock_guard lock(glfw_error_mutex);
  return glfw_error_text.empty() ? std::string("error desconocido") : glfw_error_text;
}

// The window as the frame update sees it.
class GlfwWindowControl final : public WindowControl {
 public:
  explicit GlfwWindowControl(GLFWwindow* window) : window_(window) {}

  std::vector<std::filesystem::path> take_dropped() override { return std::exchange(dropped_, {}); }
  void add_dropped(std::filesystem::path path) { dropped_.push_back(std::move(path)); }

  void request_inner_size(int width, int height) override {
    if (!glfwGetWindowMonitor(window_)) glfwSetWindowSize(window_, width, height);
  }

  void set_fullscreen(bool on) override {
    if (on) {
      glfwGetWindowPos(window_, &saved_x_, &saved_y_);
      glfwGetWindowSize(window_, &saved_w_, &saved_h_);
      GLFWmonitor* monitor = glfwGetPrimaryMonitor();
      if (const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr) {
        glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
      }
    } else if (glfwGetWindowMonitor(window_)) {
      glfwSetWindowMonitor(window_, nullptr, saved_x_, saved_y_, saved_w_, saved_h_, GLFW_DONT_CARE);
    }
  }

  void repaint_after(std::chrono::milliseconds delay) override {
    next_repaint_ = std::min(next_repaint_, Clock::now() + delay);
  }

  void show_crosshair() override { crosshair_ = true; }

  // How long the loop may sleep before the next frame that was asked for.
  [[nodiscard]] double wait_seconds() const {
    const auto left = std::chrono::duration<double>(next_repaint_ - Clock::now()).count();
    return std::clamp(left, 0.0, 1.0);
  }
  void frame_started() {
    next_repaint_ = Clock::time_point::max();
    crosshair_ = false;
  }

  // The pointer shape of this frame: a crosshair over the remote picture, else ImGui's choice.
  void apply_cursor() {
    GLFWcursor* wanted = crosshair_ ? cursor(crosshair_cursor_, GLFW_CROSSHAIR_CURSOR)
                         : ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput
                             ? cursor(ibeam_cursor_, GLFW_IBEAM_CURSOR)
                             : nullptr;
    if (wanted != current_cursor_) {
      glfwSetCursor(window_, wanted);
      current_cursor_ = wanted;
    }
  }

  ~GlfwWindowControl() override {
    if (crosshair_cursor_) glfwDestroyCursor(crosshair_cursor_);
    if (ibeam_cursor_) glfwDestroyCursor(ibeam_cursor_);
  }

 private:
  static GLFWcursor* cursor(GLFWcursor*& slot, int shape) {
    if (!slot) slot = glfwCreateStandardCursor(shape);
    return slot;
  }

  GLFWwindow* window_;
  std::vector<std::filesystem::path> dropped_;
  Clock::time_point next_repaint_ = Clock::time_point::min();
  bool crosshair_ = false;
  GLFWcursor* crosshair_cursor_ = nullptr;
  GLFWcursor* ibeam_cursor_ = nullptr;
  GLFWcursor* current_cursor_ = nullptr;
  int saved_x_ = 0, saved_y_ = 0, saved_w_ = HOME_WIDTH, saved_h_ = HOME_HEIGHT;
};

void set_icon(GLFWwindow* window) {
  const auto png = core::find_resource("icon/tervol-link.png");
  if (!png) return;
  auto image = remote::png_decode_rgba(*png);
  if (!image) return;
  GLFWimage icon{int(image->width), int(image->height),
                 reinterpret_cast<unsigned char*>(image->rgba.data())};
  glfwSetWindowIcon(window, 1, &icon);
}

void on_drop(GLFWwindow* window, int count, const char** paths) {
  auto* control = static_cast<GlfwWindowControl*>(glfwGetWindowUserPointer(window));
  for (int i = 0; i < count; ++i) {
    if (paths[i] && *paths[i]) control->add_dropped(paths[i]);
  }
}

void draw_frame(GLFWwindow* window, GuiState& state, GlfwWindowControl& control, const Fonts& fonts) {
  control.frame_started();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  update_ui(state, control, fonts);
  ImGui::Render();
  control.apply_cursor();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

// Closing: sharing and the connection are told to stop, and their tasks get about a second to
// end (the host side closes its session, so no key stays held here) before the runtime goes.
void stop_tasks(GuiState& state, GlfwWindowControl& control) {
  const std::uint64_t host_generation = state.host_generation;
  const bool sharing = state.host_stop.has_value() || state.host_status != HostStatus::off;
  stop_sharing(state);
  end_connection(state);
  bool host_done = !sharing;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
  for (int round = 0; round < 200 && Clock::now() < deadline; ++round) {
    for (UiEvent& event : state.ui_events.take()) {
      if (auto* stopped = std::get_if<ui_event::HostStopped>(&event);
          stopped && stopped->generation == host_generation) {
        host_done = true;
      }
      apply_ui_event(state, std::move(event), control);
    }
    if (host_done && !state.session) return;
    glfwWaitEventsTimeout(0.01);
  }
}

}  // namespace

core::Error window_open_error(const std::string& toolkit_text) {
  return core::Error("no se pudo abrir la ventana: " + toolkit_text);
}

core::Status run_window(WindowStart start) {
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) {
    start.shut_down_runtime();
    return window_open_error(last_glfw_error());
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "tervol-link");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "tervol-link");
  GLFWwindow* window = glfwCreateWindow(HOME_WIDTH, HOME_HEIGHT, "Tervol Link", nullptr, nullptr);
  if (!window) {
    const std::string why = last_glfw_error();
    glfwTerminate();
    start.shut_down_runtime();
    return window_open_error(why);
  }
  glfwSetWindowSizeLimits(window, 640, 480, GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_icon(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsDark();
  float scale_x = 1, scale_y = 1;
  glfwGetWindowContentScale(window, &scale_x, &scale_y);
  const Fonts fonts = load_fonts(scale_x);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  {
    GlfwWindowControl control(window);
    glfwSetWindowUserPointer(window, &control);
    glfwSetDropCallback(window, on_drop);
    GuiState state = load_settings_and_build_app(start, [] { glfwPostEmptyEvent(); });

    // ImGui settles its layout over a few frames after each input, so a few are drawn each time.
    int frames_due = 3;
    for (std::uint64_t frame = 0; !glfwWindowShouldClose(window); ++frame) {
      if (frames_due > 0) {
        --frames_due;
        glfwPollEvents();
      } else {
        glfwWaitEventsTimeout(control.wait_seconds());
        frames_due = 2;
      }
      draw_frame(window, state, control, fonts);
    }
    glfwHideWindow(window);
    stop_tasks(state, control);
    start.shut_down_runtime();
    if (state.session && state.session->texture != 0) glDeleteTextures(1, &state.session->texture);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return core::Status{};
}

}  // namespace tervol::gui
