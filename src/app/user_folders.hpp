#pragma once
// The user's own folders by the XDG rules: a base-directory variable when it holds an absolute
// path, else a folder under the home folder. HOME falls back to the passwd entry, never to a
// shared temporary folder.

#include <filesystem>
#include <optional>

namespace tervol::app {

// HOME when set and not empty, else the passwd entry's home; nothing when neither exists.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

// `variable` (such as "XDG_CONFIG_HOME") when it holds an absolute path, else `under_home`
// (such as ".config") inside the home folder; nothing without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> xdg_base_folder(const char* variable,
                                                                   const char* under_home);

}  // namespace tervol::app
