#include "platform/x11/edid.hpp"

namespace tervol::platform::x11 {

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
  if (edid.size() < 128) return std::nullopt;
  // Four 18-byte descriptors follow the fixed part of the base block.
  for (std::size_t at : {54u, 72u, 90u, 108u}) {
    const auto d = edid.subspan(at, 18);
    // A display descriptor has a zero pixel clock; tag 0xFC is the monitor name.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (std::size_t i = 5; i < 18 && d[i] != 0x0A; ++i) {
      if (d[i] >= 0x20 && d[i] <= 0x7E) name.push_back(static_cast<char>(d[i]));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace tervol::platform::x11
