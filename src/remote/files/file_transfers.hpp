#pragma once
// The file-transfer state one front end shares with every "file" channel of its sessions: the
// receiving switch, the event callback, the slot holding the open channel's send queue (copies
// share these three) and the settings the front end read at its start.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/queue.hpp"
#include "remote/files/file_leftovers.hpp"
#include "remote/files/file_names.hpp"

namespace tervol::remote {

// One file a user interface wants sent on the open "file" channel.
struct FileSendRequest {
  std::filesystem::path path;
  std::optional<std::string> name{};  // announced name; the path's last component when absent
  bool delete_after = false;          // remove the file (and then its folder) once done
  // Kept until the request is done with: marks the upload folder that holds `path` as in use.
  std::shared_ptr<const HeldLock> in_use{};
};

namespace file_event {
struct Progress {
  std::string name;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool sending = false;
};
struct Finished {
  std::string name;
  std::optional<std::filesystem::path> saved_path;  // where a received file was stored
  bool sending = false;
};
struct Failed {
  std::string name;
  std::string error;
  bool sending = false;
};
}  // namespace file_event

using FileEvent = std::variant<file_event::Progress, file_event::Finished, file_event::Failed>;

// Called from the file tasks on any worker thread; must return quickly.
using FileEventCallback = std::function<void(FileEvent)>;

// The send queue of the "file" channel that opened most recently; empty while none is open.
struct FileSendSlot {
  std::mutex mutex;
  std::optional<core::QueueSender<FileSendRequest>> queue;
  // Which opening of a channel put `queue` there: a channel that closes empties the slot only
  // while it still holds its own queue, not a newer channel's.
  std::uint64_t owner = 0;
};

struct FileTransfers {
  std::shared_ptr<std::atomic<bool>> receive_allowed;
  std::shared_ptr<const FileEventCallback> events;
  std::shared_ptr<FileSendSlot> send_slot;
  FileSettings settings;

  // Reports one event through the shared callback (nothing when there is none).
  void report(FileEvent event) const {
    if (events && *events) (*events)(std::move(event));
  }
};

// Appends the request to the send queue of the open "file" channel: true. False, and the
// request is dropped, when no channel is open or its sender task has ended. Never waits and
// never touches the file; safe from any thread.
bool queue_file_send(FileSendSlot& slot, FileSendRequest request);

[[nodiscard]] FileTransfers new_file_transfers(bool receive_allowed, FileEventCallback events,
                                               FileSettings settings = {});

// The console line for an event; nothing for progress. Names and error texts come from the
// peer, so their control characters are escaped.
[[nodiscard]] std::optional<std::string> file_event_line(const FileEvent& event);

// Prints file_event_line on standard output.
void print_file_event(FileEvent event);

}  // namespace tervol::remote
