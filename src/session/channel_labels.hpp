#pragma once
// The six data channels of a session, by label, in the order the controller creates them.

#include <array>
#include <optional>
#include <string_view>

namespace tervol::session {

enum class ChannelLabel { video, input, clip, clipimg, file, screens };

inline constexpr std::array<std::string_view, 6> session_channel_labels = {"video",   "input", "clip",
                                                                   "clipimg", "file",  "screens"};

[[nodiscard]] constexpr std::string_view label_text(ChannelLabel label) {
  return session_channel_labels[static_cast<std::size_t>(label)];
}

// The channel a label names: the whole label, byte for byte ("Video", "video " or "screen"
// name none).
[[nodiscard]] constexpr std::optional<ChannelLabel> channel_label_from(std::string_view label) {
  for (std::size_t i = 0; i < session_channel_labels.size(); ++i) {
    if (session_channel_labels[i] == label) return static_cast<ChannelLabel>(i);
  }
  return std::nullopt;
}

}  // namespace tervol::session
