#include "viewer/page_keys.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/json.hpp"
#include "remote/input/input_event.hpp"

namespace tervol::viewer {

void PageKeys::note_batch(std::string_view text) {
  auto batch = core::parse_json(text);
  if (!batch || !batch->is_array()) return;
  std::lock_guard lock(mutex_);
  for (const auto& element : *batch) {
    auto event = remote::parse_input_event(element);
    if (!event) continue;
    if (const auto* button = std::get_if<remote::ButtonEvent>(&*event)) {
      auto held = std::find(buttons_.begin(), buttons_.end(), button->button);
      if (button->down && held == buttons_.end()) buttons_.push_back(button->button);
      if (!button->down && held != buttons_.end()) buttons_.erase(held);
      continue;
    }
    const auto* key = std::get_if<remote::KeyEvent>(&*event);
    if (!key) continue;
    auto held = std::find(down_.begin(), down_.end(), key->name);
    if (key->down && held == down_.end()) down_.push_back(key->name);
    if (!key->down && held != down_.end()) down_.erase(held);
  }
}

void PageKeys::stream_opened() {
  std::lock_guard lock(mutex_);
  ++streams_;
}

std::optional<std::string> PageKeys::stream_closed() {
  std::vector<std::string> left;
  std::vector<std::uint32_t> buttons;
  {
    std::lock_guard lock(mutex_);
    if (streams_ > 0) --streams_;
    if (streams_ > 0 || (down_.empty() && buttons_.empty())) return std::nullopt;
    left = std::exchange(down_, {});
    buttons = std::exchange(buttons_, {});
  }
  // In the order the page writes its events.
  core::OrderedJson releases = core::OrderedJson::array();
  for (auto& name : left) {
    core::OrderedJson release;
    release["t"] = "k";
    release["k"] = std::move(name);
    release["d"] = false;
    releases.push_back(std::move(release));
  }
  for (auto button : buttons) {
    core::OrderedJson release;
    release["t"] = "b";
    release["b"] = button;
    release["d"] = false;
    releases.push_back(std::move(release));
  }
  return core::to_compact(releases);
}

}  // namespace tervol::viewer
