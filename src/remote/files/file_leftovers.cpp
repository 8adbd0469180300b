#include "remote/files/file_leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/console.hpp"
#include "core/crypto.hpp"
#include "remote/files/file_names.hpp"

namespace tervol::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_suffix = ".part";
constexpr std::size_t part_digits = 8;
constexpr std::size_t upload_digits = 16;

// Closes on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The names in an open folder (not "." and ".."), read through its own descriptor so that the
// caller's stays open.
std::vector<std::string> entry_names(int folder_fd) {
  std::vector<std::string> names;
  const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

template <class Number>
std::string hex_of(Number value) {
  std::uint8_t bytes[sizeof(Number)];
  for (std::size_t i = 0; i < sizeof(Number); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Number) - 1 - i)));
  }
  return core::hex_lower(std::span<const std::uint8_t>(bytes));
}

// What we make is ours and for us alone; anything else of the same name is somebody else's.
bool ours(const struct stat& info) { return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0; }

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens `name` in the folder when it is still the entry `seen` and locks it: then nobody else
// holds it, and nobody can take it while the descriptor stays open.
int open_unheld(int folder_fd, const std::string& name, const struct stat& seen, int flags) {
  const int fd = ::openat(folder_fd, name.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !same_entry(opened, seen) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An upload folder holds the one file being sent; anything else in it is not our doing.
bool remove_upload_folder(int parent_fd, const std::string& name, int folder_fd) {
  const auto inside = entry_names(folder_fd);
  if (inside.size() > 1) return false;
  for (const auto& file : inside) {
    struct stat info {};
    if (::fstatat(folder_fd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::unlinkat(folder_fd, file.c_str(), 0) != 0) return false;
  }
  return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

// Calls `remove` (folder, name, locked descriptor) for every entry of `folder` with a name of ours,
// of the given file type, made by us for us alone and held by nobody; gives how many it removed.
template <class Remove>
std::size_t remove_unheld(const fs::path& folder, bool (*named)(std::string_view), mode_t type, Remove remove) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  std::size_t removed = 0;
  for (const auto& name : entry_names(dir.get())) {
    if (!named(name)) continue;
    struct stat info {};
    // Looked at before opening: opening a device or a pipe can have effects of its own.
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || (info.st_mode & S_IFMT) != type ||
        !ours(info)) {
      continue;
    }
    const Fd entry(open_unheld(dir.get(), name, info, type == S_IFDIR ? O_DIRECTORY : 0));
    if (entry.get() >= 0 && remove(dir.get(), name, entry.get())) ++removed;
  }
  return removed;
}

}  // namespace

HeldLock::~HeldLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool lock_new_entry(int fd, const fs::path& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && same_entry(opened, named);
}

std::string part_file_name(std::string_view name, std::uint32_t random) {
  return "." + std::string(name) + "." + hex_of(random) + std::string(part_suffix);
}

bool is_part_file_name(std::string_view file_name) {
  constexpr std::size_t fixed = 1 + 1 + part_digits + part_suffix.size();
  if (file_name.size() <= fixed || file_name.front() != '.' || !file_name.ends_with(part_suffix)) return false;
  const std::string_view digits = file_name.substr(file_name.size() - part_suffix.size() - part_digits, part_digits);
  if (!is_lower_hex(digits) || file_name[file_name.size() - part_suffix.size() - part_digits - 1] != '.') return false;
  const std::string_view name = file_name.substr(1, file_name.size() - fixed);
  return sanitize_file_name(name) == name;
}

std::string upload_folder_name(std::uint64_t random) { return std::string(upload_folder_prefix) + hex_of(random); }

bool is_upload_folder_name(std::string_view file_name) {
  return file_name.size() == upload_folder_prefix.size() + upload_digits && file_name.starts_with(upload_folder_prefix) &&
         is_lower_hex(file_name.substr(upload_folder_prefix.size()));
}

std::size_t remove_stale_part_files(const fs::path& folder) {
  return remove_unheld(folder, is_part_file_name, S_IFREG,
                       [](int dir, const std::string& name, int) { return ::unlinkat(dir, name.c_str(), 0) == 0; });
}

std::size_t remove_stale_upload_folders(const fs::path& folder) {
  return remove_unheld(folder, is_upload_folder_name, S_IFDIR, remove_upload_folder);
}

bool remove_own_upload_folder(const fs::path& folder) {
  const Fd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return false;
  const std::string name = folder.filename().string();
  const Fd entry(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return entry.get() >= 0 && remove_upload_folder(parent.get(), name, entry.get());
}

std::string stale_parts_line(std::size_t count, const fs::path& folder) {
  const std::string what = count == 1 ? "borrado 1 archivo a medio recibir de una ejecución interrumpida"
                                      : "borrados " + std::to_string(count) +
                                            " archivos a medio recibir de ejecuciones interrumpidas";
  return "[archivos] " + what + " en «" + core::escape_control(folder.string()) + "»";
}

std::string stale_uploads_line(std::size_t count, const fs::path& folder) {
  const std::string what = count == 1 ? "borrada 1 copia de subida de una ejecución interrumpida"
                                      : "borradas " + std::to_string(count) +
                                            " copias de subidas de ejecuciones interrumpidas";
  return "[archivos] " + what + " en «" + core::escape_control(folder.string()) + "»";
}

}  // namespace tervol::remote
