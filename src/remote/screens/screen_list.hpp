#pragma once
// The host's monitor list and the "screens" list message, both directions:
// the host builds {"screens":[…],"sel":n,"t":"list"}; the controller parses it back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/json.hpp"
#include "remote/screens/screen_info.hpp"
#include "remote/screens/screen_source.hpp"

namespace tervol::remote {

// Most entries the controller reads from one list message.
inline constexpr std::size_t max_parsed_screens = 32;
// Most characters (Unicode scalar values) of a parsed screen name.
inline constexpr std::size_t max_screen_name_chars = 64;

// The monitors as the host lists them: zero-sized monitors left out, sorted stably by x then y.
// A failed enumeration gives the empty list, without a message. Blocking.
[[nodiscard]] std::vector<ScreenInfo> enumerate_screens(ScreenSource& source);

// Monitor → list entry: the friendly name unless blank, else the device name. Nothing for a
// monitor of width or height 0.
[[nodiscard]] std::optional<ScreenInfo> screen_info_from_monitor(const MonitorInfo& monitor);

// Stable sort by x, then y (signed).
void sort_screens(std::vector<ScreenInfo>& screens);

// The list message for the given state: "sel" is -1 while all screens are chosen.
[[nodiscard]] core::Json screen_list_message(std::span<const ScreenInfo> screens, bool all_screens,
                                             std::int64_t selected);

// What the controller keeps of a list message: the host's choice (absent for "all screens" or
// anything odd) and at most 32 valid entries.
struct ParsedScreenList {
  std::optional<std::uint64_t> selected;
  std::vector<ScreenInfo> screens;

  bool operator==(const ParsedScreenList&) const = default;
};

// Nothing unless the value is an object with "t" = "list" and a "screens" array. Invalid entries
// among the first 32 are skipped; later entries are never read.
[[nodiscard]] std::optional<ParsedScreenList> parse_screen_list_message(const core::Json& value);

}  // namespace tervol::remote
