#include "app/console_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/user_folders.hpp"
#include "core/console.hpp"
#include "core/version.hpp"

namespace tervol::app {
namespace {

bool fd_missing(int fd) { return ::fcntl(fd, F_GETFD) < 0; }

}  // namespace

void setup_console_and_log(int argc) {
  if (argc >= 2) return;

  const bool out_missing = fd_missing(STDOUT_FILENO);
  const bool err_missing = fd_missing(STDERR_FILENO);

  auto base = xdg_base_folder("XDG_STATE_HOME", ".local/state");
  if (!base) return;
  const auto folder = *base / "Tervol Link";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when opening the file

  const auto file = folder / "tervol-link.log";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (!err_missing) {
    ::close(fd);
    return;
  }
  // open() may itself have taken descriptor 1 or 2, since they were free.
  if (fd != STDERR_FILENO) ::dup2(fd, STDERR_FILENO);
  if (out_missing && fd != STDOUT_FILENO) ::dup2(fd, STDOUT_FILENO);
  if (fd != STDERR_FILENO && fd != STDOUT_FILENO) ::close(fd);

  core::print_err(std::string("Tervol Link ") + std::string(core::version) + " — registro de esta ejecución");
}

}  // namespace tervol::app
