#pragma once
// What the file-transfer tests share: a log of one side's events, a raw far end of a loopback
// "file" channel that the test speaks the protocol through, and private temporary folders.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "fakes/loopback_channel.hpp"
#include "remote/files/file_leftovers.hpp"
#include "remote/files/file_transfers.hpp"
#include "support/eventually.hpp"

namespace tervol::remote::test {

namespace fs = std::filesystem;
using tervol::test::wait_until;

// One side's events, kept for the test. Shared with the callback: the file tasks may outlive
// the test's own handle.
class EventLog {
 public:
  static std::pair<std::shared_ptr<EventLog>, FileTransfers> make(bool receive_allowed = true) {
    auto log = std::make_shared<EventLog>();
    auto files = new_file_transfers(receive_allowed, [log](FileEvent event) { log->add(std::move(event)); });
    return {log, files};
  }
  void add(FileEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<FileEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<file_event::Failed> failures() const { return only<file_event::Failed>(); }
  std::vector<file_event::Finished> finished() const { return only<file_event::Finished>(); }
  std::size_t ended() const { return failures().size() + finished().size(); }
  // Transfers ended on one side of them: sent (true) or received (false).
  std::size_t ended(bool sending) const {
    std::size_t n = 0;
    for (const auto& f : failures()) n += f.sending == sending ? 1 : 0;
    for (const auto& f : finished()) n += f.sending == sending ? 1 : 0;
    return n;
  }
  bool wait_ended(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_until([&] { return ended() >= n; }, limit);
  }

 private:
  template <class T>
  std::vector<T> only() const {
    std::vector<T> out;
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      if (const auto* e = std::get_if<T>(&event)) out.push_back(*e);
    }
    return out;
  }
  mutable std::mutex mutex_;
  std::vector<FileEvent> events_;
};

// The far end of the channel, driven by the test.
class RawPeer {
 public:
  explicit RawPeer(rtc::DataChannelPtr channel) : channel_(std::move(channel)), inbox_(std::make_shared<Inbox>()) {
    channel_->on_message([inbox = inbox_](rtc::ChannelMessage message) {
      std::lock_guard lock(inbox->mutex);
      inbox->messages.push_back(std::move(message));
    });
  }
  void text(const core::Json& message) const { (void)channel_->send_text(core::to_compact(message)); }
  void data(std::uint32_t id, const std::string& bytes) const {
    std::string message;
    for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((id >> shift) & 0xFF);
    (void)channel_->send_binary(message + bytes);
  }
  void offer(std::uint32_t id, const std::string& name, std::uint64_t size) const {
    text({{"id", id}, {"name", name}, {"size", size}, {"t", "offer"}});
  }
  void done(std::uint32_t id, const std::string& sha) const { text({{"id", id}, {"sha256", sha}, {"t", "done"}}); }

  // The text messages received so far, parsed.
  std::vector<core::Json> texts() const {
    std::vector<core::Json> out;
    std::lock_guard lock(inbox_->mutex);
    for (const auto& m : inbox_->messages) {
      if (!m.binary) out.push_back(core::Json::parse(m.data));
    }
    return out;
  }
  std::vector<std::string> binaries() const {
    std::vector<std::string> out;
    std::lock_guard lock(inbox_->mutex);
    for (const auto& m : inbox_->messages) {
      if (m.binary) out.push_back(m.data);
    }
    return out;
  }
  bool wait_texts(std::size_t n) const {
    return wait_until([&] { return texts().size() >= n; });
  }
  // The first text answer of kind `t` for transfer `id`, once it has arrived.
  std::optional<core::Json> wait_answer(std::uint32_t id, const std::string& t,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::optional<core::Json> found;
    wait_until(
        [&] {
          for (const auto& m : texts()) {
            if (m.value("id", 0u) == id && m.value("t", "") == t) {
              found = m;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  const rtc::DataChannelPtr& channel() const { return channel_; }

 private:
  struct Inbox {
    std::mutex mutex;
    std::vector<rtc::ChannelMessage> messages;
  };
  rtc::DataChannelPtr channel_;
  std::shared_ptr<Inbox> inbox_;
};

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tervol-files-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return path_ / name;
  }
  // Every entry's name, ".part" files included.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

// An upload folder made the way the viewer makes one, with its file, and locked as in use; the
// lock goes to `keep`, or at once when the upload is to look abandoned.
inline fs::path make_upload_folder(const fs::path& base, std::uint64_t random,
                                   std::shared_ptr<const HeldLock>* keep = nullptr) {
  const fs::path folder = base / upload_folder_name(random);
  EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
  std::ofstream(folder / "informe.pdf") << "contenido";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto lock = std::make_shared<const HeldLock>(fd);
  EXPECT_TRUE(lock_new_entry(fd, folder)) << folder;
  if (keep) *keep = lock;
  return folder;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sha_hex(const std::string& bytes) {
  const auto digest = core::sha256(bytes);
  return core::hex_lower(std::span<const std::uint8_t>(digest));
}

inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace tervol::remote::test
