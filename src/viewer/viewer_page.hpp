#pragma once
// The viewer page served at "/": resources/viewer/index.html with the session's token filled in.

#include <string>
#include <string_view>

namespace tervol::viewer {

// The page with every "__TOKEN__" replaced by `token`.
[[nodiscard]] std::string viewer_page(std::string_view token);

}  // namespace tervol::viewer
