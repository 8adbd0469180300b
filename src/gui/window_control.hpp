#pragma once
// What the frame update asks of the window it draws in.

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/window/frame_input.hpp"

namespace tervol::gui {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Paths of the files dropped on the window since the last call.
  [[nodiscard]] virtual std::vector<std::filesystem::path> take_dropped() = 0;
  virtual void request_inner_size(int width, int height) = 0;
  virtual void set_fullscreen(bool on) = 0;
  // A frame after `delay` even without input or events.
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  // The pointer is a crosshair in this frame.
  virtual void show_crosshair() = 0;
  // The input recorded for this frame, in arrival order.
  [[nodiscard]] virtual const platform::window::FrameInput& frame_input() const = 0;
};

// The window's start size, asked for again when a connection ends.
inline constexpr int home_width = 760;
inline constexpr int home_height = 620;
// Asked for when a connection is established.
inline constexpr int remote_width = 1280;
inline constexpr int remote_height = 760;

}  // namespace tervol::gui
