#pragma once
// Console output: each call writes one whole line (a line feed is added) with one locked write,
// from any thread, to whatever file descriptor 1 or 2 is at that moment. Output to a closed
// descriptor is dropped silently.

#include <string>
#include <string_view>

namespace tervol::core {

void print_out(std::string_view line);
void print_err(std::string_view line);

// Text that comes from a peer or a server, with control characters escaped (\n, \t, \xNN, \u{…}),
// so it cannot forge console lines or terminal sequences.
std::string escape_control(std::string_view text);

}  // namespace tervol::core
