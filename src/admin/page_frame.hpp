#pragma once
// The frame of every admin page: head, the one style sheet (light and dark colours) and the
// navigation bar of a logged-in admin.

#include <optional>
#include <string>
#include <string_view>

namespace tervol::admin {

// The whole document. `title` and `user` are plain text (escaped here); without a user there is
// no navigation bar (the login page). `body` is ready HTML, inserted unchanged.
[[nodiscard]] std::string render_page(std::string_view title, std::optional<std::string_view> user,
                                      std::string_view body);

}  // namespace tervol::admin
