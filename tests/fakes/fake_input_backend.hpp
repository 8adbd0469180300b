#pragma once
// A recording InputBackend: every call is appended to a shared log as one line, such as
// "move 10 20", "button 1 down", "wheel v -3", "key 0xFF0D up", "type U+00F1", "end".
// Failures are set up by line: a call whose line is in `fail` fails with that text; `late` is
// the refusal that the next end_batch reports.

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote/input/input_backend.hpp"

namespace tervol::fakes {

struct FakeInputState {
  std::vector<std::string> calls;
  std::optional<remote::ScreenRect> primary = remote::ScreenRect{0, 0, 1920, 1080};
  std::map<char32_t, remote::CharKey> layout;   // find_character answers
  std::map<std::string, std::string> fail;      // call line → error text
  std::optional<remote::LateRefusal> late;      // what the next end_batch reports
};

inline std::string hex_code(const char* prefix, std::uint32_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%0*X", prefix, width, v);
  return buf;
}

class FakeInputBackend final : public remote::InputBackend {
 public:
  explicit FakeInputBackend(std::shared_ptr<FakeInputState> state) : state_(std::move(state)) {}

  core::Result<remote::ScreenRect> primary_screen() override {
    if (!state_->primary) return core::Error("sin pantalla");
    return *state_->primary;
  }
  core::Status move_pointer(std::int32_t x, std::int32_t y) override {
    return record("move " + std::to_string(x) + " " + std::to_string(y));
  }
  core::Status button(std::uint32_t b, bool down) override {
    return record("button " + std::to_string(b) + (down ? " down" : " up"));
  }
  core::Status wheel(remote::WheelAxis axis, std::int32_t notches) override {
    return record(std::string("wheel ") + (axis == remote::WheelAxis::vertical ? "v " : "h ") +
                  std::to_string(notches));
  }
  std::optional<remote::CharKey> find_character(char32_t c) override {
    auto it = state_->layout.find(c);
    if (it == state_->layout.end()) return std::nullopt;
    return it->second;
  }
  core::Status key(std::uint32_t keysym, bool down) override {
    return record("key " + hex_code("0x", keysym, 4) + (down ? " down" : " up"));
  }
  core::Status type_character(char32_t c) override {
    return record("type " + hex_code("U+", static_cast<std::uint32_t>(c), 4));
  }
  std::optional<remote::LateRefusal> end_batch() override {
    (void)record("end");
    return std::exchange(state_->late, std::nullopt);
  }

 private:
  core::Status record(std::string line) {
    state_->calls.push_back(line);
    auto f = state_->fail.find(line);
    if (f != state_->fail.end()) return core::Error(f->second);
    return {};
  }

  std::shared_ptr<FakeInputState> state_;
};

}  // namespace tervol::fakes
