#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/parse.hpp"
#include "core/utf8.hpp"

namespace {

using tervol::core::decode_utf8_lossy;
using tervol::core::is_blank;
using tervol::core::parse_unsigned;
using tervol::core::trim_white;
using tervol::core::valid_utf8;

TEST(CoreText, ParseUnsigned) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"007", 7},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // Arabic-Indic digit three
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned(c.text, 65535), c.value) << c.text;
  }
}

TEST(CoreText, ParseUnsignedTypeLimits) {
  EXPECT_EQ(parse_unsigned<std::uint8_t>("255"), std::uint8_t{255});
  EXPECT_EQ(parse_unsigned<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse_unsigned<std::uint16_t>("65535"), std::uint16_t{65535});
  EXPECT_EQ(parse_unsigned<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_unsigned<std::uint64_t>("99999999999999999999"), std::nullopt);
}

TEST(CoreText, ValidUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},                     // é
      {"\xE2\x82\xAC", true},                 // €
      {"\xF0\x9F\x98\x80", true},             // 😀
      {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
      {std::string("a\0b", 3), true},         // NUL is a valid code point
      {"\x80", false},                        // lone continuation
      {"\xC3", false},                        // truncated
      {"\xE2\x82", false},                    // truncated
      {"\xC0\xAF", false},                    // overlong '/'
      {"\xE0\x80\xAF", false},                // overlong
      {"\xF0\x80\x80\xAF", false},            // overlong
      {"\xED\xA0\x80", false},                // surrogate U+D800
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3\x28", false},                    // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(CoreText, Lossy) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\x80", r + r},                  // overlong lead bytes are never valid
      {"\xE2\x82", r},                      // truncated sequence: one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(CoreText, TrimWhite) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc \r\n", "abc"},
      {"a b", "a b"},
      {"\xC2\x85x\xC2\xA0", "x"},                          // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE2\x80\x80", "x"},                  // U+1680, U+2000
      {"\xE2\x80\x8Ax\xE2\x80\xA8", "x"},                  // U+200A, U+2028
      {"\xE2\x80\xA9x\xE2\x80\xAF", "x"},                  // U+2029, U+202F
      {"\xE2\x81\x9Fx\xE3\x80\x80", "x"},                  // U+205F, U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                  // BOM is not White_Space
      {"\xC3\xA9 ", "\xC3\xA9"},
      {" \xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(CoreText, Blank) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n"));
  EXPECT_TRUE(is_blank("\xE3\x80\x80\xC2\xA0"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
}

}  // namespace
