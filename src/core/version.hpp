#pragma once
// The program's version text, shown by the downloads page and the window's footer.

#include <string_view>

namespace tervol::core {

inline constexpr std::string_view version = TERVOL_VERSION;

}  // namespace tervol::core
