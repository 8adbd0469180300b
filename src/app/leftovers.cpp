#include "app/leftovers.hpp"

#include <filesystem>
#include <system_error>

#include "app/settings.hpp"
#include "core/console.hpp"
#include "remote/files/file_leftovers.hpp"
#include "remote/files/file_names.hpp"

namespace tervol::app {

void remove_leftovers(bool uploads) {
  namespace fs = std::filesystem;
  if (const fs::path downloads = remote::downloads_dir(downloads_lookup_from_env()); !downloads.empty()) {
    if (const auto count = remote::remove_stale_part_files(downloads)) {
      core::print_out(remote::stale_parts_line(count, downloads));
    }
  }
  if (!uploads) return;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  if (const auto count = remote::remove_stale_upload_folders(temp)) {
    core::print_out(remote::stale_uploads_line(count, temp));
  }
}

}  // namespace tervol::app
