#include "platform/x11/edid.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tervol::platform::x11 {
namespace {

std::vector<std::uint8_t> edid_with(std::size_t at, std::uint8_t tag, const char* text) {
  std::vector<std::uint8_t> e(128, 0);
  const std::uint8_t header[] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(e.data(), header, 8);
  // A detailed timing descriptor first, as real monitors have.
  e[54] = 0x02;
  e[55] = 0x3A;
  e[at + 3] = tag;
  std::memset(&e[at + 5], ' ', 13);
  std::memcpy(&e[at + 5], text, std::min<std::size_t>(std::strlen(text), 13));
  return e;
}

TEST(EdidMonitorName, Table) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> edid;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"name in the second slot", edid_with(72, 0xFC, "DELL U2720Q\n"), "DELL U2720Q"},
      {"name in the last slot", edid_with(108, 0xFC, "LG HDR 4K\n"), "LG HDR 4K"},
      {"thirteen characters, no line feed", edid_with(90, 0xFC, "ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},
      {"serial number descriptor only", edid_with(72, 0xFF, "123456\n"), std::nullopt},
      {"blank name", edid_with(72, 0xFC, "\n"), std::nullopt},
      {"control bytes left out", edid_with(72, 0xFC, "A\x01" "B\n"), "AB"},
      {"short block", std::vector<std::uint8_t>(100, 0), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(edid_monitor_name(row.edid), row.expected) << row.what;
}

}  // namespace
}  // namespace tervol::platform::x11
