#pragma once
// An OpenGL texture owned by the window's UI thread (the only thread with the GL context):
// made from RGBA pixels, replaced whole, deleted with the object. Linear filtering both ways.

#include <cstdint>
#include <span>

namespace tervol::platform::window {

class Texture {
 public:
  // Needs the window's GL context to be current (the UI thread, between frames' begin and end).
  Texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Replaces the whole picture; the size may change.
  void replace(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

  // For ImGui::Image: the GL texture name as ImTextureID.
  [[nodiscard]] void* imgui_id() const;
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }

 private:
  std::uint32_t name_ = 0;  // GLuint; 0 = none
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace tervol::platform::window
