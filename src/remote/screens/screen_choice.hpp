#pragma once
// The controller's choice message on "screens" ({"i":n,"t":"sel"}, n < 0 for all screens) and
// how the host applies it. Pure apart from the selection's own mutex: the channel callback
// prints the log line and sends the reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote/screens/screen_selection.hpp"

namespace tervol::remote {

// "i" of a well-formed choice message; nothing for anything else (not JSON, not an object,
// "t" not "sel", "i" missing, fractional, out of the signed 64-bit range or not a number).
[[nodiscard]] std::optional<std::int64_t> parse_screen_choice(std::string_view message);

// Applies choice n. Returns false when n is beyond the list (nothing changes, nothing is logged).
bool apply_screen_choice(SelectionState& state, std::int64_t n);

// The word for the all-screens choice in the log line.
[[nodiscard]] std::string screen_choice_text();

// "[pantallas] el visor eligió …" for choice n.
[[nodiscard]] std::string screen_choice_log_line(std::int64_t n);

// The controller's message for choice n: {"i":n,"t":"sel"}.
[[nodiscard]] core::Json screen_choice_message(std::int64_t n);

struct ScreenChoiceOutcome {
  std::optional<std::string> log_line;  // for standard output
  std::optional<core::Json> reply;      // the list message to send back
};

// One message received on the host's "screens" channel. A malformed message gives neither a
// log line nor a reply; an index beyond the list gives only the reply.
[[nodiscard]] ScreenChoiceOutcome handle_screen_choice(ScreenSelection& selection,
                                                       std::string_view message);

}  // namespace tervol::remote
