#include "viewer/viewer_page.hpp"

#include "core/resources.hpp"

namespace tervol::viewer {

std::string viewer_page(std::string_view token) {
  constexpr std::string_view placeholder = "__TOKEN__";
  const std::string_view page = core::find_resource("viewer/index.html").value_or("");
  std::string out;
  out.reserve(page.size() + 2 * token.size());
  std::size_t from = 0;
  for (;;) {
    const auto at = page.find(placeholder, from);
    out.append(page.substr(from, at - from));
    if (at == std::string_view::npos) break;
    out.append(token);
    from = at + placeholder.size();
  }
  return out;
}

}  // namespace tervol::viewer
