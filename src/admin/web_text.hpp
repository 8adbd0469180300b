#pragma once
// Text transformations of the admin pages: escaping for HTML and for inline scripts, and the
// percent-encoding of messages and form values.

#include <optional>
#include <string>
#include <string_view>

namespace tervol::admin {

// "&", "<", ">", the double quote and the apostrophe as entities ("&" first, so nothing is
// escaped twice); safe in element content and in double-quoted attribute values.
[[nodiscard]] std::string html_escape(std::string_view text);

// For the inside of a single-quoted script string that itself sits in an HTML attribute: every
// character but ASCII letters, digits, the blank and "._-" becomes a \uXXXX escape (UTF-16), so
// neither the attribute nor the string can be left. Pass the result through html_escape too.
[[nodiscard]] std::string js_string_escape(std::string_view text);

// ASCII letters and digits stay; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

// One key or value of a query or form body: "+" is a blank, "%" with two hex digits is that
// byte, a "%" not so followed stays; the bytes are then read as UTF-8 with U+FFFD for invalid
// sequences.
[[nodiscard]] std::string form_decode(std::string_view text);

// The decoded value of the first "&"-separated piece of `query` that begins with `key` and "=";
// nothing when there is none.
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, std::string_view key);

}  // namespace tervol::admin
