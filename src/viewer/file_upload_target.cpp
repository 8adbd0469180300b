#include "viewer/file_upload_target.hpp"

#include <mutex>
#include <utility>

#include "remote/files/file_names.hpp"

namespace tervol::viewer {

namespace {

class FileUploadTarget : public UploadTarget {
 public:
  explicit FileUploadTarget(remote::FileTransfers files) : files_(std::move(files)) {}

  bool channel_open() const override {
    std::lock_guard lock(files_.send_slot->mutex);
    return files_.send_slot->queue.has_value();
  }
  std::uint64_t max_file_bytes() const override { return files_.settings.max_bytes; }
  std::string sanitize_file_name(std::string_view name) const override { return remote::sanitize_file_name(name); }
  bool queue_file_send(const std::filesystem::path& path, const std::string& name,
                       std::shared_ptr<const remote::HeldLock> in_use) override {
    return remote::queue_file_send(*files_.send_slot,
                                   remote::FileSendRequest{path, name, true, std::move(in_use)});
  }

 private:
  remote::FileTransfers files_;
};

}  // namespace

std::shared_ptr<UploadTarget> file_upload_target(remote::FileTransfers files) {
  return std::make_shared<FileUploadTarget>(std::move(files));
}

}  // namespace tervol::viewer
