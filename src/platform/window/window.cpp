#include "platform/window/window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <mutex>

#include "platform/window/input_recorder.hpp"

namespace tervol::platform::window {

// The repaint target shared with every RepaintHandle: the earliest repaint wanted, and whether
// GLFW still runs (posting an event after glfwTerminate is not allowed).
struct Window::Wake {
  std::mutex mutex;
  std::optional<Clock::time_point> due;
  bool alive = true;
};

namespace {

std::string glfw_error_text() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "error desconocido";
}

}  // namespace

core::Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
  // The X input method hands over typed characters in the locale's encoding: without a UTF-8
  // character locale, characters outside ASCII ("ñ", "€") never arrive.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  if (glfwInit() != GLFW_TRUE) return core::Error(glfw_error_text());
  std::unique_ptr<Window> window(new Window());
  window->wake_ = std::make_shared<Wake>();

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // Sizes are in points: GLFW scales them by the monitor's content scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  window->window_ = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (window->window_ == nullptr) return core::Error(glfw_error_text());  // the destructor terminates GLFW

  GLFWwindow* w = window->window_;
  float xscale = 1;
  float yscale = 1;
  glfwGetWindowContentScale(w, &xscale, &yscale);
  window->scale_ = xscale > 0 ? xscale : 1;
  const auto scaled = [&](int points) { return static_cast<int>(static_cast<float>(points) * window->scale_); };
  glfwSetWindowSizeLimits(w, scaled(options.min_width), scaled(options.min_height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.icon && options.icon->rgba.size() >= static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
    GLFWimage image{options.icon->width, options.icon->height, const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(w, 1, &image);
  }
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);

  // Ours first: ImGui keeps them as the previous callbacks and calls them before its own.
  window->recorder_ = std::make_unique<InputRecorder>(w);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window's layout is kept between runs
  io.LogFilename = nullptr;
  window->imgui_glfw_ = ImGui_ImplGlfw_InitForOpenGL(w, true);
  window->imgui_gl_ = window->imgui_glfw_ && ImGui_ImplOpenGL3_Init("#version 130");
  if (!window->imgui_gl_) return core::Error("OpenGL 3 no disponible");
  window->fonts_ = load_fonts(window->scale_);
  ImGui::GetStyle().ScaleAllSizes(window->scale_);
  return window;
}

Window::~Window() {
  if (wake_) {
    std::lock_guard lock(wake_->mutex);
    wake_->alive = false;
  }
  if (imgui_gl_) ImGui_ImplOpenGL3_Shutdown();
  if (imgui_glfw_) ImGui_ImplGlfw_Shutdown();
  if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
  recorder_.reset();
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
}

RepaintHandle Window::repaint_handle() const {
  return RepaintHandle([wake = wake_](Clock::time_point when) {
    std::lock_guard lock(wake->mutex);
    if (!wake->alive) return;
    if (!wake->due || when < *wake->due) wake->due = when;
    glfwPostEmptyEvent();
  });
}

void Window::wait(std::optional<Clock::time_point> deadline) {
  // An empty event posted for a repaint wanted later also ends GLFW's wait: wait again until
  // something is really due. Bounded: every round either ends or sleeps until the next due time.
  for (;;) {
    std::optional<Clock::time_point> next = deadline;
    {
      std::lock_guard lock(wake_->mutex);
      if (wake_->due && (!next || *wake_->due < *next)) next = wake_->due;
    }
    const auto now = Clock::now();
    if (recorder_->has_activity() || should_close() || (next && *next <= now)) break;
    if (next) {
      glfwWaitEventsTimeout(std::chrono::duration<double>(*next - now).count());
    } else {
      glfwWaitEvents();
    }
  }
  glfwPollEvents();
  std::lock_guard lock(wake_->mutex);
  if (wake_->due && *wake_->due <= Clock::now()) wake_->due.reset();
}

FrameInput Window::begin_frame() {
  FrameInput input = recorder_->take_frame();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  return input;
}

void Window::end_frame() {
  ImGui::Render();
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

bool Window::should_close() const { return glfwWindowShouldClose(window_) != 0; }

void Window::set_inner_size(int width, int height) {
  const int w = static_cast<int>(static_cast<float>(width) * scale_);
  const int h = static_cast<int>(static_cast<float>(height) * scale_);
  // In full screen the size is the one to come back to when it is left.
  if (glfwGetWindowMonitor(window_) != nullptr) {
    windowed_width_ = w;
    windowed_height_ = h;
    return;
  }
  glfwSetWindowSize(window_, w, h);
}

void Window::set_fullscreen(bool on) {
  GLFWmonitor* current = glfwGetWindowMonitor(window_);
  if (on && current == nullptr) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr) return;
    glfwGetWindowPos(window_, &windowed_x_, &windowed_y_);
    glfwGetWindowSize(window_, &windowed_width_, &windowed_height_);
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
  } else if (!on && current != nullptr) {
    glfwSetWindowMonitor(window_, nullptr, windowed_x_, windowed_y_, windowed_width_, windowed_height_,
                         GLFW_DONT_CARE);
  }
}

}  // namespace tervol::platform::window
