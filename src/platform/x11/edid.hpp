#pragma once
// The monitor name an EDID block carries (display descriptor 0xFC), as printable ASCII.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tervol::platform::x11 {

// Nothing when the block is shorter than 128 bytes, has no name descriptor, or the name is
// empty once trailing blanks are cut. Bytes outside printable ASCII are left out.
[[nodiscard]] std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace tervol::platform::x11
