#include "platform/window/texture.hpp"

#include <GL/gl.h>

#include <cstdint>
#include <utility>

namespace tervol::platform::window {

Texture::Texture(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  GLuint name = 0;
  glGenTextures(1, &name);
  name_ = name;
  replace(width, height, rgba);
}

Texture::~Texture() {
  if (name_ != 0) {
    const GLuint name = name_;
    glDeleteTextures(1, &name);
  }
}

Texture::Texture(Texture&& other) noexcept
    : name_(std::exchange(other.name_, 0)), width_(other.width_), height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    Texture old(std::move(*this));
    name_ = std::exchange(other.name_, 0);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

void Texture::replace(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  if (rgba.size() < std::uint64_t{width} * height * 4) return;  // never read past the pixels
  width_ = width;
  height_ = height;
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are packed: a width that is not a multiple of 4 pixels is still 4-byte aligned in RGBA.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

void* Texture::imgui_id() const {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name_));
}

}  // namespace tervol::platform::window
