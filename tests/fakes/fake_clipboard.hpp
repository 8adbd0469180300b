#pragma once
// A clipboard facility without a display: one text or image in memory, with counts of what was
// asked of it and failures on demand. Thread-safe like the real one.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "remote/clipboard/clipboard.hpp"

namespace tervol::test {

class FakeClipboard final : public remote::Clipboard {
 public:
  using Content = std::variant<std::monostate, std::string, remote::ClipImage>;

  // What another program on this computer would do: replace the content.
  void set(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
  }
  Content content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    if (auto* t = std::get_if<std::string>(&content_)) return *t;
    return std::nullopt;
  }
  std::optional<remote::ClipImage> image() const {
    std::lock_guard lock(mutex_);
    if (auto* i = std::get_if<remote::ClipImage>(&content_)) return *i;
    return std::nullopt;
  }

  std::size_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::size_t writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
  }
  // Images written are given back with this change applied (as a platform may convert them).
  void alter_read_back(bool alter) {
    std::lock_guard lock(mutex_);
    alter_read_back_ = alter;
  }

  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (auto* t = std::get_if<std::string>(&content_)) return *t;
    return std::nullopt;
  }
  std::optional<remote::ClipImage> read_image() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (auto* i = std::get_if<remote::ClipImage>(&content_)) {
      auto image = *i;
      if (alter_read_back_ && !image.rgba.empty()) image.rgba[0] ^= 1;
      return image;
    }
    return std::nullopt;
  }
  core::Status write_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (fail_writes_) return core::Error("escritura rechazada");
    content_ = std::string(text);
    return {};
  }
  core::Status write_image(const remote::ClipImage& image) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (fail_writes_) return core::Error("escritura rechazada");
    content_ = image;
    return {};
  }

 private:
  mutable std::mutex mutex_;
  Content content_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
  bool fail_writes_ = false;
  bool alter_read_back_ = false;
};

}  // namespace tervol::test
