#pragma once
// The signalling URL sealed into the executable, and the `sellar` command that seals a copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tervol::app {

inline constexpr std::size_t seal_block_size = 256;
inline constexpr std::size_t seal_marker_size = 16;
inline constexpr std::size_t seal_url_field_size = seal_block_size - seal_marker_size;
inline constexpr std::size_t seal_url_max = seal_url_field_size - 1;  // keeps one NUL
inline constexpr std::string_view fallback_server_url = "ws://127.0.0.1:8080";

// This executable's own block, read through volatile loads each time.
std::array<unsigned char, seal_block_size> read_own_seal_block();

// RD_SERVER when set and not blank (untrimmed), else the sealed URL (trimmed), else the fallback.
std::string default_server_url();

// Every offset at which the 16 marker bytes start, ascending (overlaps included).
std::vector<std::uint64_t> find_seal_markers(std::string_view bytes);

// The URL in a 240-byte field: bytes up to the first NUL, valid UTF-8, trimmed, not empty.
std::optional<std::string> sealed_url_from_field(std::string_view field);

// `sellar <entrada> <salida> <url>` and `sellar --ver <ejecutable>`; prints its success line.
core::Status seal_command(const std::vector<std::string>& operands);

}  // namespace tervol::app
