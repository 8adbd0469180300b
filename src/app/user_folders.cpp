#include "app/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tervol::app {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(pw->pw_dir);
}

std::optional<std::filesystem::path> xdg_base_folder(const char* variable, const char* under_home) {
  // The base-directory rules ignore a relative value.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace tervol::app
