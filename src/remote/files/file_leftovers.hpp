#pragma once
// What a transfer keeps on disk only while it runs, and what a killed process leaves of it: the
// hidden ".name.xxxxxxxx.part" files in the download folder and the upload folders
// "tervol-link-subida-<16 hex digits>" in the temporary folder.
//
// Whoever makes one holds an exclusive flock on it for its whole life. The kernel drops that
// lock when the holder dies, however it dies (SIGKILL included), so a leftover is exactly one
// that nobody holds, whichever process or user made it. A process id in the name could not tell
// as much: ids are reused, and processes of another container or machine sharing the folder
// cannot be looked up at all.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervol::remote {

inline constexpr std::string_view upload_folder_prefix = "tervol-link-subida-";

// An open descriptor whose flock lasts until this goes.
class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

 private:
  int fd_;
};

// Takes the exclusive lock of the file or folder this process has just made at `path` and opened
// as `fd`. False when someone cleaning leftovers got to it first (it holds the lock, or has
// already removed the entry): the caller then makes another one under a new name.
[[nodiscard]] bool lock_new_entry(int fd, const std::filesystem::path& path);

// ".{name}.{8 lower-case hexadecimal digits of `random`}.part"
[[nodiscard]] std::string part_file_name(std::string_view name, std::uint32_t random);
// Names of that shape whose {name} is a finished file name (see sanitize_file_name).
[[nodiscard]] bool is_part_file_name(std::string_view file_name);

// "tervol-link-subida-{16 lower-case hexadecimal digits of `random`}"
[[nodiscard]] std::string upload_folder_name(std::uint64_t random);
[[nodiscard]] bool is_upload_folder_name(std::string_view file_name);

// Deletes the ".part" files in `folder` that nobody holds: regular files of ours, readable by us
// alone, named as part_file_name makes them. Gives how many went; errors skip the entry.
std::size_t remove_stale_part_files(const std::filesystem::path& folder);

// Deletes the upload folders in `folder` that nobody holds: folders of ours, for us alone, named
// as upload_folder_name makes them and holding at most one regular file, which goes with them.
std::size_t remove_stale_upload_folders(const std::filesystem::path& folder);

// Deletes one upload folder of this process and the file in it, by the same rules (nothing else
// may be inside); false when it is gone or holds anything else.
bool remove_own_upload_folder(const std::filesystem::path& folder);

// The console lines that say how many went from where.
[[nodiscard]] std::string stale_parts_line(std::size_t count, const std::filesystem::path& folder);
[[nodiscard]] std::string stale_uploads_line(std::size_t count, const std::filesystem::path& folder);

}  // namespace tervol::remote
