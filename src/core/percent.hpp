#pragma once
// Percent-encoding (RFC 3986 section 2.1): a byte written as "%" and two hexadecimal digits.

#include <optional>
#include <string>
#include <string_view>

namespace tervol::core {

// RFC 3986 unreserved characters: ASCII letters, digits, "-", ".", "_" and "~".
[[nodiscard]] bool is_unreserved(unsigned char c);

// Which bytes an escaping leaves as they are.
using KeepByte = bool (*)(unsigned char);

// Every byte for which `keep` is false becomes "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string percent_escape(std::string_view text, KeepByte keep = is_unreserved);

// What unescaping does with a "%" that two hexadecimal digits do not follow.
enum class BadEscape {
  fail,  // the whole text is refused
  keep,  // it stays as written, as browsers read form values
};

// "%" and two hexadecimal digits (either case) become that byte; every other byte ("+" included)
// stays. The result is bytes, not necessarily UTF-8. Nothing on a bad "%" under BadEscape::fail.
[[nodiscard]] std::optional<std::string> percent_unescape(std::string_view text,
                                                          BadEscape bad = BadEscape::fail);

}  // namespace tervol::core
