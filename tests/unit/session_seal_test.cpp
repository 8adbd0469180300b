#include <gtest/gtest.h>

#include <string>

#include "app/seal.hpp"

namespace tervol::app {
namespace {

const std::string marker = std::string("TERVOL#S") + "ERVIDOR1";

TEST(SealMarkers, finds_every_offset) {
  struct Case {
    std::string data;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"TERVOL#SERVIDOR", {}},  // one byte short
      {marker, {0}},
      {"xx" + marker + "yy", {2}},
      {marker + "zz" + marker, {0, 18}},
      {"tervol#servidor1", {}},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(find_seal_markers(c.data), c.expected) << c.data;
}

TEST(SealMarkers, own_block_starts_with_marker) {
  auto block = read_own_seal_block();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 16), marker);
}

TEST(SealUrlField, reads_up_to_nul_trimmed_and_utf8) {
  auto field = [](std::string s) {
    s.resize(seal_url_field_size, '\0');
    return s;
  };
  struct Case {
    std::string field;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {field(""), std::nullopt},
      {field("wss://a.example/ws"), "wss://a.example/ws"},
      {field(" \t wss://a/ws \n"), "wss://a/ws"},
      {field("\xC2\xA0\xE3\x80\x80"), std::nullopt},       // only Unicode blanks
      {field("ws://a\xFF"), std::nullopt},                  // not UTF-8
      {field(std::string("ws://a") + '\0' + "junk"), "ws://a"},
      {std::string(seal_url_field_size, 'x'), std::string(seal_url_field_size, 'x')},  // no NUL at all
  };
  for (const auto& c : cases) EXPECT_EQ(sealed_url_from_field(c.field), c.expected);
}

}  // namespace
}  // namespace tervol::app
