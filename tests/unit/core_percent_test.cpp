#include "core/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tervol::core {
namespace {

// Printable ASCII but a few characters (a request target's rule).
bool keep_printable(unsigned char c) { return c > 0x20 && c < 0x7f && c != '{' && c != '}'; }

TEST(Percent, Escape) {
  struct Row {
    std::string text;
    KeepByte keep;
    std::string escaped;
  };
  const std::vector<Row> rows = {
      {"", is_unreserved, ""},
      {"1700000000", is_unreserved, "1700000000"},
      {"ab+/cd==", is_unreserved, "ab%2B%2Fcd%3D%3D"},
      {"a:b@c", is_unreserved, "a%3Ab%40c"},
      {"-._~", is_unreserved, "-._~"},
      {"AZaz09", is_unreserved, "AZaz09"},
      {"ñ", is_unreserved, "%C3%B1"},
      {"a b%", is_unreserved, "a%20b%25"},
      {std::string("\0\x7f\xff", 3), is_unreserved, "%00%7F%FF"},
      {"/a?b=c&d", keep_printable, "/a?b=c&d"},
      {"/%41{x}", keep_printable, "/%41%7Bx%7D"},
      {"/ñ", keep_printable, "/%C3%B1"},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_escape(row.text, row.keep), row.escaped) << row.text;
}

TEST(Percent, Unescape) {
  struct Row {
    std::string text;
    std::optional<std::string> strict;  // BadEscape::fail
    std::string lenient;                // BadEscape::keep
  };
  const std::vector<Row> rows = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"informe%20final.pdf", "informe final.pdf", "informe final.pdf"},
      {"a%2Bb", "a+b", "a+b"},
      {"a+b", "a+b", "a+b"},
      {"%C3%A9t%C3%a9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"%FF%00", std::string("\xFF\0", 2), std::string("\xFF\0", 2)},
      {"%2F..%2Fx", "/../x", "/../x"},
      {"%252F", "%2F", "%2F"},
      // Malformed escapes.
      {"%zz", std::nullopt, "%zz"},
      {"%4", std::nullopt, "%4"},
      {"%4g", std::nullopt, "%4g"},
      {"100%", std::nullopt, "100%"},
      {"%", std::nullopt, "%"},
      {"%%41", std::nullopt, "%A"},
      {"a%2", std::nullopt, "a%2"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(percent_unescape(row.text), row.strict) << row.text;
    EXPECT_EQ(percent_unescape(row.text, BadEscape::keep), row.lenient) << row.text;
  }
}

TEST(Percent, EscapeThenUnescapeGivesTheText) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  EXPECT_EQ(percent_unescape(percent_escape(every_byte)), every_byte);
}

}  // namespace
}  // namespace tervol::core
