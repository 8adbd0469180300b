#include "remote/files/file_sender.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/utf8.hpp"
#include "remote/files/file_disk.hpp"
#include "remote/files/file_names.hpp"
#include "remote/files/file_protocol.hpp"

namespace tervol::remote {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

core::Error lost() { return core::Error(std::string(lost_connection)); }

// The file being read; closed when it goes.
class ReadFile {
 public:
  explicit ReadFile(int fd) : fd_(fd) {}
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Bytes read into `buffer` (0 at the end), or -1 with errno set.
  ssize_t read(std::vector<char>& buffer) {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

class Sender {
 public:
  Sender(rtc::DataChannelPtr channel, std::shared_ptr<ReplyRegistry> registry,
         std::shared_ptr<const FileEventCallback> events, FileLimits limits)
      : channel_(std::move(channel)),
        registry_(std::move(registry)),
        events_(std::move(events)),
        limits_(std::move(limits)),
        buffer_(file_piece_bytes) {}

  awaitable<void> handle(FileSendRequest request) {
    const std::uint32_t id = next_id_;
    next_id_ = next_id_ == UINT32_MAX ? 1 : next_id_ + 1;
    const std::string name = announced_name(request);
    report(file_event::Progress{name, 0, 0, true});
    auto outcome = co_await send(id, name, request.path);
    registry_->remove(id);
    if (request.delete_after) {
      remove_quietly(request.path);
      ::rmdir(request.path.parent_path().c_str());  // only when empty
    }
    if (outcome) {
      report(file_event::Finished{name, std::nullopt, true});
    } else {
      report(file_event::Failed{name, outcome.error().text(), true});
    }
  }

 private:
  static std::string announced_name(const FileSendRequest& request) {
    if (request.name) return sanitize_file_name(*request.name);
    return sanitize_file_name(core::decode_utf8_lossy(request.path.filename().string()));
  }

  awaitable<core::Status> send(std::uint32_t id, const std::string& name, const fs::path& path) {
    // A closed channel's queued files fail at once, as the file that was under way did.
    if (registry_->closed()) co_return lost();
    if (channel_->ready_state() != rtc::ReadyState::open) co_return core::Error(std::string(no_connection));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) co_return core::Error("no se puede leer el archivo: " + errno_text());
    if (S_ISDIR(info.st_mode)) {
      co_return core::Error("no es un archivo (las carpetas no se pueden enviar; comprímela antes)");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t limit = limits_.max_bytes.value_or(default_max_file_bytes);
    if (size > limit) {
      co_return core::Error("el archivo supera el máximo (" + std::to_string(limit / bytes_per_mib) + " MB)");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) co_return core::Error("no se puede abrir el archivo: " + errno_text());
    ReadFile file(fd);

    auto offer_slot = register_outgoing_transfer(*registry_, id);
    if (!send_file_message(*channel_, {{"id", id}, {"name", name}, {"size", size}, {"t", "offer"}})) {
      co_return lost();
    }
    auto offered = co_await wait_file_reply(limits_.offer_answer, offer_slot);
    if (!offered) co_return offered;

    auto final_slot = register_outgoing_transfer(*registry_, id);
    core::Sha256 digest;
    std::uint64_t sent = 0;
    auto last_progress = Clock::now();
    std::optional<FileReply> early;  // an answer that came before "done"
    std::string piece;
    for (;;) {
      const ssize_t n = file.read(buffer_);
      if (n < 0) {
        const std::string text = errno_text();
        send_cancel(id);
        co_return core::Error("error leyendo el archivo: " + text);
      }
      if (n == 0) break;
      if (auto paused = co_await wait_for_room(); !paused) co_return paused;
      if (!early) early = final_slot.try_recv();
      if (early && !early->accepted) co_return reply_status(*early);
      if (registry_->closed()) co_return lost();
      const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(n));
      build_file_data(id, bytes, piece);
      if (!channel_->send_binary(piece)) co_return lost();
      digest.update(bytes);
      sent += static_cast<std::uint64_t>(n);
      if (sent > size) {
        send_cancel(id);
        co_return size_changed();
      }
      const auto now = Clock::now();
      if (now >= last_progress && now - last_progress >= limits_.progress_interval) {
        last_progress = now;
        report(file_event::Progress{name, sent, size, true});
      }
    }
    if (sent != size) {
      send_cancel(id);
      co_return size_changed();
    }
    const std::string sha = core::hex_lower(std::span<const std::uint8_t>(digest.finish()));
    if (!send_file_message(*channel_, {{"id", id}, {"sha256", sha}, {"t", "done"}})) co_return lost();
    if (early) co_return reply_status(*early);
    co_return co_await wait_file_reply(limits_.final_answer, final_slot);
  }

  // Holds the next piece back while the channel has more than the limit queued.
  awaitable<core::Status> wait_for_room() {
    if (channel_->buffered_amount() <= limits_.buffered_limit) co_return core::Status{};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (channel_->buffered_amount() > limits_.buffered_limit) {
      if (channel_->ready_state() != rtc::ReadyState::open || registry_->closed()) co_return lost();
      timer.expires_after(limits_.pause);
      co_await timer.async_wait(use_awaitable);
    }
    co_return core::Status{};
  }

  static core::Error size_changed() { return core::Error("el archivo cambió de tamaño mientras se enviaba"); }

  void send_cancel(std::uint32_t id) { (void)send_file_message(*channel_, {{"id", id}, {"t", "cancel"}}); }

  void report(FileEvent event) const {
    if (events_ && *events_) (*events_)(std::move(event));
  }

  rtc::DataChannelPtr channel_;
  std::shared_ptr<ReplyRegistry> registry_;
  std::shared_ptr<const FileEventCallback> events_;
  FileLimits limits_;
  std::vector<char> buffer_;
  std::uint32_t next_id_ = 1;
};

}  // namespace

awaitable<void> run_file_sender(rtc::DataChannelPtr channel, core::QueueReceiver<FileSendRequest> queue,
                                std::shared_ptr<ReplyRegistry> registry,
                                std::shared_ptr<const FileEventCallback> events, FileLimits limits) {
  Sender sender(std::move(channel), std::move(registry), std::move(events), std::move(limits));
  while (auto request = co_await queue.recv()) co_await sender.handle(std::move(*request));
}

}  // namespace tervol::remote
