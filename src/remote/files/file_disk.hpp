#pragma once
// The file-system steps of receiving a file, each safe against what else may be in the download
// folder: folders we make are private, ".part" files are new (never an existing file or a
// symbolic link) and locked while written, and the final rename never replaces anything. Every
// function blocks.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tervol::remote {

// The operating system's text for the current errno.
[[nodiscard]] std::string errno_text();

// Creates `folder` and every missing parent with mode 0700; folders that exist are left as they
// are. The error's text is the system's.
[[nodiscard]] core::Status make_private_folders(const std::filesystem::path& folder);

// A ".part" file being written, locked as in use (file_leftovers.hpp) until `fd` is closed.
struct PartFile {
  std::filesystem::path path;
  int fd = -1;
};

// A new ".part" file in `folder` for `name`, mode 0600, for writing; fails when anything already
// exists under the name it picks.
[[nodiscard]] core::Result<PartFile> create_part_file(const std::filesystem::path& folder, std::string_view name);

// Writes everything, retrying short writes.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// Renames `from` to a free name for `name` in `folder` (unique_destination), never replacing a
// file: a name taken meanwhile moves on to the next free one. Gives the final path.
[[nodiscard]] core::Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                                      const std::filesystem::path& folder,
                                                                      const std::string& name);

// Deletes a file; errors are ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace tervol::remote
