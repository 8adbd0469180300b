#pragma once
// ISO 8859-1, the encoding of the X selection target STRING, to and from UTF-8.

#include <string>
#include <string_view>

namespace tervol::platform::x11 {

// Every byte is one character U+0000–U+00FF.
[[nodiscard]] std::string latin1_to_utf8(std::string_view latin1);
// `utf8` must be valid UTF-8; a character above U+00FF becomes "?".
[[nodiscard]] std::string utf8_to_latin1(std::string_view utf8);

}  // namespace tervol::platform::x11
