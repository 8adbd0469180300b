#include "remote/files/file_transfers.hpp"

#include <utility>

#include "core/console.hpp"

namespace tervol::remote {

FileTransfers new_file_transfers(bool receive_allowed, FileEventCallback events, FileSettings settings) {
  return FileTransfers{std::make_shared<std::atomic<bool>>(receive_allowed),
                       std::make_shared<const FileEventCallback>(std::move(events)),
                       std::make_shared<FileSendSlot>(), std::move(settings)};
}

bool queue_file_send(FileSendSlot& slot, FileSendRequest request) {
  std::lock_guard lock(slot.mutex);
  if (!slot.queue) return false;
  return slot.queue->send(std::move(request));
}

std::optional<std::string> file_event_line(const FileEvent& event) {
  using core::escape_control;
  if (const auto* finished = std::get_if<file_event::Finished>(&event)) {
    if (finished->saved_path) {
      return "[archivos] recibido «" + escape_control(finished->name) + "» → " +
             escape_control(finished->saved_path->string());
    }
    return "[archivos] enviado «" + escape_control(finished->name) + "»";
  }
  if (const auto* failed = std::get_if<file_event::Failed>(&event)) {
    return std::string("[archivos] ") + (failed->sending ? "envío" : "recepción") + " de «" +
           escape_control(failed->name) + "» fallido: " + escape_control(failed->error);
  }
  return std::nullopt;
}

void print_file_event(FileEvent event) {
  if (auto line = file_event_line(event)) core::print_out(*line);
}

}  // namespace tervol::remote
