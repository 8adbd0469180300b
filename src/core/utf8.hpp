#pragma once
// UTF-8 validity, decoding and the Unicode White_Space set, shared by the settings readers,
// console escaping, stored files and the local viewer's request parsing.

#include <cstddef>
#include <string>
#include <string_view>

namespace tervol::core {

// Length (1–4) of the valid UTF-8 sequence at `i`, with its code point in `cp`; 0 when the
// bytes there are not valid UTF-8 (overlongs, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp);

// Decodes the code point at `pos` of text already known to be valid UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// UTF-8 with every invalid sequence replaced by U+FFFD (each maximal invalid prefix becomes one
// replacement character, as browsers and most decoders do).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// decode_utf8_lossy, then every control character (U+0000–U+001F, U+007F–U+009F) and the line
// and paragraph separators U+2028 and U+2029 replaced by U+FFFD: text from outside that goes
// into a line of a log can neither end that line nor draw on the terminal.
[[nodiscard]] std::string one_line_text(std::string_view bytes);

// Appends the UTF-8 form of `cp` (one to four bytes); U+FFFD for a surrogate or a value above
// U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool is_white_space(char32_t c);

// UTF-8 validity (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Trim / test with the White_Space set above. Input must be valid UTF-8.
std::string_view trim_white(std::string_view utf8);
bool is_blank(std::string_view utf8);

}  // namespace tervol::core
