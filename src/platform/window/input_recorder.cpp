#include "platform/window/input_recorder.hpp"

#include <GLFW/glfw3.h>

#include <utility>

#include "platform/window/layout_keysym.hpp"

namespace tervol::platform::window {
namespace {

InputRecorder& recorder_of(GLFWwindow* window) {
  return *static_cast<InputRecorder*>(glfwGetWindowUserPointer(window));
}

}  // namespace

InputRecorder::InputRecorder(GLFWwindow* window) : window_(window) {
  glfwSetWindowUserPointer(window, this);
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int) {
    recorder_of(w).on_key(key, scancode, action);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) { recorder_of(w).on_char(c); });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) { recorder_of(w).on_move(x, y); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
    recorder_of(w).on_button(button, action);
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) { recorder_of(w).on_scroll(x, y); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) { recorder_of(w).on_enter(entered != 0); });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    recorder_of(w).on_drop(count, paths);
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { recorder_of(w).note_activity(); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { recorder_of(w).note_activity(); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { recorder_of(w).note_activity(); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { recorder_of(w).note_activity(); });
}

FrameInput InputRecorder::take_frame() {
  FrameInput taken = std::move(frame_);
  taken.mods = held_modifiers();
  taken.pointer = pointer_;
  frame_ = FrameInput{};
  frame_.pointer_at_start = pointer_;
  activity_ = false;
  return taken;
}

void InputRecorder::push(InputRecord event) {
  frame_.events.push_back(std::move(event));
  activity_ = true;
}

Modifiers InputRecorder::held_modifiers() const {
  Modifiers mods;
  for (const auto& [scancode, keysym] : held_) {
    switch (modifier_of(keysym)) {
      case ModifierKey::shift: mods.shift = true; break;
      case ModifierKey::ctrl: mods.ctrl = true; break;
      case ModifierKey::alt: mods.alt = true; break;
      case ModifierKey::super: mods.super = true; break;
      case ModifierKey::altgr: mods.altgr = true; break;
      case ModifierKey::none: break;
    }
  }
  return mods;
}

void InputRecorder::on_key(int key, int scancode, int action) {
  record::Key event{.key = key, .keysym = 0, .pressed = action != GLFW_RELEASE, .repeat = action == GLFW_REPEAT, .mods = {}};
  if (action == GLFW_RELEASE) {
    auto held = held_.find(scancode);
    if (held != held_.end()) {
      event.keysym = held->second;
      held_.erase(held);
    } else {
      event.keysym = layout_keysym(scancode);
    }
  } else {
    auto [held, fresh] = held_.try_emplace(scancode, 0);
    if (fresh) held->second = layout_keysym(scancode);
    event.keysym = held->second;
  }
  event.mods = held_modifiers();
  push(std::move(event));
}

void InputRecorder::on_char(unsigned int codepoint) {
  push(record::Text{static_cast<char32_t>(codepoint)});
}

void InputRecorder::on_move(double x, double y) {
  pointer_ = Point{static_cast<float>(x), static_cast<float>(y)};
  push(record::Move{*pointer_});
}

void InputRecorder::on_button(int button, int action) {
  double x = 0;
  double y = 0;
  glfwGetCursorPos(window_, &x, &y);
  push(
      record::Button{button, action == GLFW_PRESS, Point{static_cast<float>(x), static_cast<float>(y)}});
}

void InputRecorder::on_scroll(double x, double y) {
  // GLFW's offsets are positive up and left (X buttons 4 and 6).
  push(record::Wheel{static_cast<float>(-x), static_cast<float>(-y)});
}

void InputRecorder::on_enter(bool entered) {
  if (entered) {
    push(record::Enter{});
  } else {
    pointer_.reset();
    push(record::Leave{});
  }
}

void InputRecorder::on_drop(int count, const char** paths) {
  record::Drop drop;
  for (int i = 0; i < count; ++i) {
    if (paths[i] != nullptr) drop.paths.emplace_back(paths[i]);
  }
  push(std::move(drop));
}

}  // namespace tervol::platform::window
