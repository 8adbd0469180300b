#pragma once
// The downloads website of the signalling port: the page built anew for every request, the
// downloads folder, content types and the page frame shared with the error pages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_request.hpp"

namespace tervol::server {

enum class Platform { windows, macos, linux_pc, movil, none };

// The folder of the client builds when the front end names none.
inline constexpr std::string_view default_downloads_dir = "/opt/tervol-link/descargas";

// The whole downloads page for a request with these headers, listing the builds in `dir`.
// Never fails: missing files only change what the page shows.
[[nodiscard]] std::string downloads_page(const Headers& headers, const std::string& dir);

[[nodiscard]] std::string_view mime_for_file(std::string_view name);

// "&", "<", ">", '"' and "'" as entities ("&" first, so nothing is escaped twice in one pass).
[[nodiscard]] std::string web_escape_html(std::string_view text);

// The page frame with title and body inserted as given (neither is escaped).
[[nodiscard]] std::string render_web_page(std::string_view title, std::string_view body);

// Pieces of the page, exposed for tests.
[[nodiscard]] Platform visitor_platform(const Headers& headers);
[[nodiscard]] std::string signalling_address(const Headers& headers);  // not yet escaped
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// " · dd/mm/yyyy" of a modification time in Unix seconds; empty before 1970.
[[nodiscard]] std::string date_text(std::int64_t mtime_secs);
// The side line of a side file's contents: its first line trimmed and escaped, else nothing.
[[nodiscard]] std::optional<std::string> side_line(std::string_view contents);

}  // namespace tervol::server
