#pragma once
// Records the window's input, in order, for the frame being gathered. Its GLFW callbacks are
// installed before the UI toolkit's, which keeps ours as the previous callbacks and calls them
// first: both see every event, and ours record them untouched by the toolkit.
//
// UI thread only (GLFW calls the callbacks from glfwPollEvents / glfwWaitEvents*).

#include <map>
#include <optional>

#include "platform/window/frame_input.hpp"

struct GLFWwindow;

namespace tervol::platform::window {

class InputRecorder {
 public:
  // Installs the callbacks on `window`, whose user pointer it takes.
  explicit InputRecorder(GLFWwindow* window);
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // Hands over what was recorded since the last call and starts the next frame.
  [[nodiscard]] FrameInput take_frame();
  // Something since the last frame wants one drawn: input, or the window shown, resized,
  // focused, exposed or asked to close.
  [[nodiscard]] bool has_activity() const { return activity_; }
  void note_activity() { activity_ = true; }

  void on_key(int key, int scancode, int action);
  void on_char(unsigned int codepoint);
  void on_move(double x, double y);
  void on_button(int button, int action);
  void on_scroll(double x, double y);
  void on_enter(bool entered);
  void on_drop(int count, const char** paths);

 private:
  [[nodiscard]] Modifiers held_modifiers() const;
  void push(InputRecord event);

  GLFWwindow* window_;
  FrameInput frame_;
  std::optional<Point> pointer_;
  // Keys held now, by scancode, with the keysym they had when pressed (a release names the key
  // its press did, even if the layout group changed in between).
  std::map<int, std::uint32_t> held_;
  bool activity_ = false;
};

}  // namespace tervol::platform::window
