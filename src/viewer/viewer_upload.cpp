#include "viewer/viewer_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include "core/async.hpp"
#include "core/crypto.hpp"
#include "remote/files/file_leftovers.hpp"

namespace tervol::viewer {

namespace {

namespace fs = std::filesystem;

// Gives up when every new folder is taken for a leftover before it is locked.
constexpr int lock_attempts = 16;

core::Error errno_error(std::string text) { return core::Error(std::move(text), std::error_code(errno, std::system_category())); }

// The upload folders of this process that may still exist.
struct OwnUploads {
  std::mutex mutex;
  std::set<fs::path> folders;
};

// Never destroyed: a holder may let an upload go while the program's static objects are being
// destroyed at exit.
OwnUploads& own_uploads() {
  static auto* uploads = new OwnUploads;
  return *uploads;
}

// Forgets the folder and deletes it when it was still ours: one that lost its lock to another
// start's clean-up is that start's to remove.
void forget_upload(const fs::path& folder) {
  bool ours = false;
  {
    auto& own = own_uploads();
    std::lock_guard guard(own.mutex);
    ours = own.folders.erase(folder) == 1;
  }
  if (ours) (void)remote::remove_own_upload_folder(folder);
}

// The upload on disk: a fresh folder of our own with one file in it. Every method blocks.
class UploadFile {
 public:
  UploadFile() = default;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  ~UploadFile() { close_fd(); }

  // A new folder "tervol-link-subida-<16 hex digits>" in the temporary folder, readable by us
  // alone (the uploads may be private), whose missing parents are made as needed. It is locked
  // as in use until the upload has been sent or discarded.
  core::Status make_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return core::Error("carpeta temporal no disponible", ec);
    fs::create_directories(base, ec);
    if (ec) return core::Error("no se pudo crear la carpeta temporal", ec);
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
      std::uint64_t random = 0;
      core::random_fill(std::span(reinterpret_cast<std::uint8_t*>(&random), sizeof random));
      fs::path folder = base / remote::upload_folder_name(random);
      if (::mkdir(folder.c_str(), 0700) != 0) return errno_error("no se pudo crear la carpeta de subida");
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return errno_error("no se pudo abrir la carpeta de subida");
      // The last holder of the lock lets the upload go with its folder: sent, refused, or left
      // unsent when the session ended.
      auto lock = std::shared_ptr<const remote::HeldLock>(new remote::HeldLock(fd),
                                                          [folder](const remote::HeldLock* held) {
                                                            forget_upload(folder);
                                                            delete held;
                                                          });
      // Lost to another start that took it for a leftover in the moment before the lock: that
      // one removes it.
      if (!remote::lock_new_entry(fd, folder)) continue;
      {
        auto& own = own_uploads();
        std::lock_guard guard(own.mutex);
        own.folders.insert(folder);
      }
      folder_ = std::move(folder);
      in_use_ = std::move(lock);
      return {};
    }
    errno = EBUSY;
    return errno_error("no se pudo crear la carpeta de subida");
  }

  // The file `name` inside the folder, replacing one of that name.
  core::Status create(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return core::Error("nombre de archivo inválido");
    }
    path_ = folder_ / name;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return errno_error("no se pudo crear el archivo");
    return {};
  }

  core::Status write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return errno_error("no se pudo escribir el archivo");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  core::Status finish() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno_error("no se pudo cerrar el archivo");
    return {};
  }

  // Deletes the file, then the folder when it is empty; results ignored.
  void discard() {
    close_fd();
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] const std::shared_ptr<const remote::HeldLock>& in_use() const { return in_use_; }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  fs::path folder_;
  fs::path path_;
  int fd_ = -1;
  std::shared_ptr<const remote::HeldLock> in_use_;
};

// Creates the file and copies the body into it: the bytes that came with the head, then reads
// from the connection until the announced length is there (bytes beyond it are ignored).
awaitable<core::Status> store_body(ViewerSocket& socket, const ViewerRequest& request, UploadFile& file,
                                   const std::string& name) {
  auto* disk = &file;
  auto create = [disk, &name] { return disk->create(name); };
  auto created = co_await core::run_blocking(create);
  if (!created) co_return created;

  const std::uint64_t length = request.content_length;
  std::uint64_t written = 0;
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(length, request.body_start.size()));
  if (first > 0) {
    auto write_first = [disk, data = request.body_start.data(), first] { return disk->write(data, first); };
    auto ok = co_await core::run_blocking(write_first);
    if (!ok) co_return ok;
    written = first;
  }
  std::vector<char> piece(viewer_upload_piece);
  while (written < length) {
    const std::size_t n = co_await read_some_bytes(socket, asio::buffer(piece));
    if (n == 0) co_return core::Error("subida incompleta");
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - written));
    auto write_piece = [disk, data = piece.data(), wanted] { return disk->write(data, wanted); };
    auto ok = co_await core::run_blocking(write_piece);
    if (!ok) co_return ok;
    written += wanted;
  }
  auto finish = [disk] { return disk->finish(); };
  co_return co_await core::run_blocking(finish);
}

}  // namespace

awaitable<core::Status> handle_upload(ViewerSocket& socket, const ViewerRequest& request,
                                      std::shared_ptr<UploadTarget> target) {
  if (!head_has_content_type(request.head, "application/octet-stream")) {
    co_return co_await write_status_response(socket, "400 Bad Request");
  }
  const std::string name = percent_decode(query_param(request.query, "name").value_or(""));
  if (!target || !target->channel_open()) co_return co_await write_status_response(socket, "409 Conflict");
  if (request.content_length > target->max_file_bytes()) {
    co_return co_await write_status_response(socket, "413 Payload Too Large");
  }
  const std::string safe_name = target->sanitize_file_name(name);

  UploadFile file;
  auto* disk = &file;
  auto make_folder = [disk] { return disk->make_folder(); };
  auto folder = co_await core::run_blocking(make_folder);
  if (!folder) co_return co_await write_status_response(socket, "500 Internal Server Error");

  auto discard = [disk] { disk->discard(); };
  auto stored = co_await store_body(socket, request, file, safe_name);
  if (!stored) {
    co_await core::run_blocking(discard);
    co_return co_await write_status_response(socket, "500 Internal Server Error");
  }
  // The send slot may have emptied since the first look: then the file is still ours to delete.
  if (!target->queue_file_send(file.path(), safe_name, file.in_use())) {
    co_await core::run_blocking(discard);
    co_return co_await write_status_response(socket, "409 Conflict");
  }
  co_return co_await write_status_response(socket, "202 Accepted");
}

void remove_own_uploads() {
  std::set<fs::path> folders;
  {
    auto& own = own_uploads();
    std::lock_guard guard(own.mutex);
    folders.swap(own.folders);
  }
  for (const auto& folder : folders) (void)remote::remove_own_upload_folder(folder);
}

}  // namespace tervol::viewer
