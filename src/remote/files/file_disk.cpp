#include "remote/files/file_disk.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "core/crypto.hpp"
#include "remote/files/file_leftovers.hpp"
#include "remote/files/file_names.hpp"

namespace tervol::remote {

namespace fs = std::filesystem;

namespace {

// Gives up on a folder where every candidate name keeps being taken under us.
constexpr int rename_attempts = 1000;
// Gives up when every new ".part" file is taken for a leftover before it is locked.
constexpr int lock_attempts = 16;

core::Error errno_error() { return core::Error(errno_text()); }

// Moves `from` to `to` only when nothing exists at `to`. File systems without RENAME_NOREPLACE
// get a hard link and an unlink, which never replace either.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string errno_text() { return std::system_category().message(errno); }

core::Status make_private_folders(const fs::path& folder) {
  if (folder.empty()) return core::Error("no se encuentra la carpeta personal");
  fs::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // A parent we may not write in can still exist as a folder.
    const int failure = errno;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    errno = failure;
    return errno_error();
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno_error();
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return errno_error();
  }
  return {};
}

core::Result<PartFile> create_part_file(const fs::path& folder, std::string_view name) {
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    std::uint32_t random = 0;
    core::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&random), sizeof random));
    fs::path path = folder / part_file_name(name, random);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error();
    if (lock_new_entry(fd, path)) return PartFile{std::move(path), fd};
    // Another start took it for a leftover in the moment before the lock: it removes it.
    ::close(fd);
  }
  errno = EBUSY;
  return errno_error();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

core::Result<fs::path> rename_to_free_name(const fs::path& from, const fs::path& folder,
                                           const std::string& name) {
  for (int attempt = 0; attempt < rename_attempts; ++attempt) {
    fs::path to = unique_destination(folder, name);
    if (rename_no_replace(from, to) == 0) return to;
    if (errno != EEXIST) return errno_error();
  }
  errno = EEXIST;
  return errno_error();
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace tervol::remote
