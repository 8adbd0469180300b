#pragma once
// The desktop window's shell: one GLFW window with an OpenGL 3 context and Dear ImGui on it, the
// input recorder, the fonts and the repaint handle. One per process at a time; everything but
// the repaint handle belongs to the thread that opened it (the main thread).
//
// A frame: wait() until there is something to draw, begin_frame() (the frame's recorded input
// and a new ImGui frame), the UI's own drawing, end_frame().

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/window/fonts.hpp"
#include "platform/window/frame_input.hpp"
#include "platform/window/repaint_handle.hpp"

struct GLFWwindow;

namespace tervol::platform::window {

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  std::string title;
  std::string app_id;  // the X11 class of the window
  // Inner size and minimum inner size in points (times the content scale in pixels).
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<Icon> icon;
};

class Window {
 public:
  using Clock = RepaintHandle::Clock;

  // The window system's own text when the window cannot be opened.
  [[nodiscard]] static core::Result<std::unique_ptr<Window>> open(const WindowOptions& options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Usable from any thread, also after the window has closed (requests then go nowhere).
  [[nodiscard]] RepaintHandle repaint_handle() const;

  // Waits for input, a repaint that has come due, or `deadline`, whichever is first; returns at
  // once when a repaint is already due. Handles the window system's events on the way.
  void wait(std::optional<Clock::time_point> deadline = std::nullopt);

  // The input recorded since the previous frame; starts the ImGui frame.
  [[nodiscard]] FrameInput begin_frame();
  // Renders the ImGui frame and shows it.
  void end_frame();

  [[nodiscard]] bool should_close() const;
  [[nodiscard]] float content_scale() const { return scale_; }
  [[nodiscard]] const Fonts& fonts() const { return fonts_; }

  // Inner size in points; in full screen, the size the window gets back when full screen is left.
  void set_inner_size(int width, int height);
  void set_fullscreen(bool on);
  // The window's GLFW handle, for what this class does not wrap.
  [[nodiscard]] GLFWwindow* handle() const { return window_; }

 private:
  struct Wake;
  Window() = default;

  GLFWwindow* window_ = nullptr;
  std::shared_ptr<Wake> wake_;
  std::unique_ptr<class InputRecorder> recorder_;
  Fonts fonts_;
  float scale_ = 1;
  int windowed_x_ = 0;
  int windowed_y_ = 0;
  int windowed_width_ = 0;
  int windowed_height_ = 0;
  bool imgui_glfw_ = false;
  bool imgui_gl_ = false;
};

}  // namespace tervol::platform::window
