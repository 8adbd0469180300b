#pragma once
// The command line's front ends: what their sinks print, the video statistics, the screen
// choice from TERVOL_SCREEN and the viewer's token. Pure, so the texts can be checked alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/events.hpp"

namespace tervol::app {

inline constexpr const char* default_view_addr = "127.0.0.1:8090";

// The console text of one event (one or more whole lines, without the last line feed), or
// nothing. Texts that come from the server are printed with control characters escaped.
[[nodiscard]] std::optional<std::string> host_event_text(const session::HostEvent& event);
[[nodiscard]] std::optional<std::string> connect_event_text(const session::ConnectEvent& event);

// "[video] {:.1} fps · {} KB/s" for one 5-second period; nothing without frames.
[[nodiscard]] std::optional<std::string> video_stats_line(std::uint64_t frames,
                                                          std::uint64_t bytes);

// What TERVOL_SCREEN asks for: -1 for all screens, n - 1 for screen n.
struct ScreenChoiceFromEnv {
  std::optional<std::int64_t> index;  // nothing: no choice
  bool invalid = false;               // print the warning
};
[[nodiscard]] ScreenChoiceFromEnv parse_screen_env(std::optional<std::string_view> value);
inline constexpr const char* screen_env_warning =
    "[!] TERVOL_SCREEN debe ser un número de pantalla (1, 2…) o «todas»";

// 32 lower-case hexadecimal digits, each the top 4 bits of a secure random 32-bit value.
[[nodiscard]] std::string new_view_token();

// "[visor] abre http://{}/?t={} en el navegador (ver y controlar la pantalla remota)"
[[nodiscard]] std::string viewer_line(std::string_view address, std::string_view token);

}  // namespace tervol::app
