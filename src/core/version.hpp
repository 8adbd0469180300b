#pragma once

#include <string_view>

namespace tervol::core {

// The program's version text, shown by the log's first line, the downloads page and the window.
inline constexpr std::string_view version = TERVOL_VERSION;

}  // namespace tervol::core
