#include "remote/files/file_receiver.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "core/crypto.hpp"
#include "remote/files/file_disk.hpp"
#include "remote/files/file_names.hpp"
#include "remote/files/file_protocol.hpp"

namespace tervol::remote {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One accepted incoming file while its data arrives.
struct IncomingTransfer {
  fs::path temp_path;
  std::string name;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  Clock::time_point last_progress;
  std::unique_ptr<core::Sha256> digest = std::make_unique<core::Sha256>();
};

// Deletes the ".part" file and closes it; errors are ignored. Closing last keeps the file locked
// as in use for as long as it has its name.
void discard_partial_file(IncomingTransfer& transfer) {
  remove_quietly(transfer.temp_path);
  if (transfer.fd >= 0) ::close(transfer.fd);
  transfer.fd = -1;
}

class Receiver {
 public:
  Receiver(FileTransfers files, rtc::DataChannelPtr channel, std::shared_ptr<ReplyRegistry> registry,
           FileLimits limits)
      : files_(std::move(files)),
        channel_(std::move(channel)),
        registry_(std::move(registry)),
        limits_(std::move(limits)),
        folder_(limits_.downloads.empty() ? downloads_dir(files_.settings.downloads) : limits_.downloads) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // A loop torn down at the process's end leaves no ".part" file either.
  ~Receiver() {
    for (auto& entry : incoming_) discard_partial_file(entry.second);
  }

  void handle(const rtc::ChannelMessage& message) {
    if (message.binary) {
      on_data(message.data);
    } else {
      on_text(message.data);
    }
  }

  // The channel has ended: whatever is still arriving is lost.
  void end() {
    for (auto& [id, transfer] : incoming_) {
      fail(transfer.name, std::string(lost_connection));
      discard_partial_file(transfer);
    }
    incoming_.clear();
  }

 private:
  void on_text(std::string_view text) {
    auto message = parse_file_message(text);
    if (!message) return;
    const std::uint32_t id = message->id;
    if (message->t == "accept" || message->t == "ok") {
      registry_->deliver(id, FileReply{true, {}});
    } else if (message->t == "reject" || message->t == "err") {
      registry_->deliver(id, FileReply{false, refusal_reason(message->json)});
    } else if (message->t == "cancel") {
      on_cancel(id);
    } else if (message->t == "offer") {
      on_offer(id, message->json);
    } else if (message->t == "done") {
      on_done(id, message->json);
    }
  }

  void on_cancel(std::uint32_t id) {
    auto node = incoming_.extract(id);
    if (node.empty()) return;
    fail(node.mapped().name, "cancelado por el otro equipo");
    discard_partial_file(node.mapped());
  }

  void on_offer(std::uint32_t id, const core::Json& offer) {
    const auto name_value = offer.find("name");
    const std::string name = sanitize_file_name(
        name_value != offer.end() && name_value->is_string() ? name_value->get_ref<const std::string&>() : "");
    const auto size_value = offer.find("size");
    const std::uint64_t size = size_value != offer.end() && size_value->is_number_unsigned()
                                   ? size_value->get<std::uint64_t>()
                                   : std::numeric_limits<std::uint64_t>::max();
    if (auto reason = refusal(id, size)) {
      fail(name, "rechazado: " + *reason);
      answer(id, "reject", *reason);
      return;
    }
    IncomingTransfer transfer;
    transfer.name = name;
    transfer.size = size;
    auto made = make_private_folders(folder_);
    auto part = made ? create_part_file(folder_, name) : core::Result<PartFile>(made.error());
    if (!part) {
      const std::string reason = "no se pudo crear el archivo de destino: " + part.error().text();
      fail(name, reason);
      answer(id, "reject", reason);
      return;
    }
    transfer.temp_path = part->path;
    transfer.fd = part->fd;
    transfer.last_progress = Clock::now();
    files_.report(file_event::Progress{name, 0, size, false});
    incoming_.emplace(id, std::move(transfer));
    answer(id, "accept");
  }

  // The first reason that refuses the offer, in the order the other side is told.
  std::optional<std::string> refusal(std::uint32_t id, std::uint64_t size) const {
    if (!files_.receive_allowed || !files_.receive_allowed->load()) {
      return "el otro equipo no admite recibir archivos";
    }
    const std::uint64_t limit = limits_.max_bytes.value_or(default_max_file_bytes);
    if (size > limit) {
      return "el archivo supera el máximo admitido (" + std::to_string(limit / bytes_per_mib) + " MB)";
    }
    if (incoming_.size() >= max_incoming_files || incoming_.contains(id)) {
      return std::string(too_many_transfers);
    }
    return std::nullopt;
  }

  void on_data(std::string_view message) {
    auto data = parse_file_data(message);
    if (!data) return;
    auto it = incoming_.find(data->id);
    if (it == incoming_.end()) return;
    auto& transfer = it->second;
    const std::uint64_t length = data->bytes.size();
    std::string failure;
    if (length > transfer.size - transfer.received) {
      failure = "llegaron más datos de los anunciados";
    } else if (limits_.before_write) {
      limits_.before_write(data->bytes.size());
    }
    if (failure.empty() && !write_all(transfer.fd, data->bytes)) {
      failure = "no se pudo escribir en el disco (¿sin espacio?)";
    }
    if (!failure.empty()) {
      auto node = incoming_.extract(it);
      fail(node.mapped().name, failure);
      discard_partial_file(node.mapped());
      answer(data->id, "err", failure);
      return;
    }
    transfer.digest->update(data->bytes);
    transfer.received += length;
    const auto now = Clock::now();
    if (now >= transfer.last_progress && now - transfer.last_progress >= limits_.progress_interval) {
      transfer.last_progress = now;
      files_.report(file_event::Progress{transfer.name, transfer.received, transfer.size, false});
    }
  }

  void on_done(std::uint32_t id, const core::Json& done) {
    auto node = incoming_.extract(id);
    if (node.empty()) return;
    auto& transfer = node.mapped();
    const std::string digest = core::hex_lower(std::span<const std::uint8_t>(transfer.digest->finish()));
    const auto sha = done.find("sha256");
    // Writes go straight to the file: there is nothing buffered of ours left to flush.
    const bool good = transfer.received == transfer.size && sha != done.end() && sha->is_string() &&
                      sha->get_ref<const std::string&>() == digest;
    if (!good) {
      const std::string reason = "el archivo llegó incompleto o dañado";
      fail(transfer.name, reason);
      discard_partial_file(transfer);
      answer(id, "err", reason);
      return;
    }
    ::fsync(transfer.fd);  // its outcome does not decide the transfer
    // Renamed while still open: a ".part" name is never left without its lock.
    auto saved = rename_to_free_name(transfer.temp_path, folder_, transfer.name);
    if (!saved) {
      discard_partial_file(transfer);
      const std::string reason = "no se pudo guardar el archivo: " + saved.error().text();
      fail(transfer.name, reason);
      answer(id, "err", reason);
      return;
    }
    ::close(transfer.fd);
    transfer.fd = -1;
    files_.report(file_event::Finished{transfer.name, *saved, false});
    answer(id, "ok");
  }

  void fail(const std::string& name, std::string error) {
    files_.report(file_event::Failed{name, std::move(error), false});
  }

  void answer(std::uint32_t id, const char* kind, const std::string& why = {}) {
    core::Json message{{"id", id}, {"t", kind}};
    if (!why.empty()) message["why"] = why;
    (void)send_file_message(*channel_, message);
  }

  FileTransfers files_;
  rtc::DataChannelPtr channel_;
  std::shared_ptr<ReplyRegistry> registry_;
  FileLimits limits_;
  fs::path folder_;
  std::map<std::uint32_t, IncomingTransfer> incoming_;
};

}  // namespace

awaitable<void> run_file_receiver(FileTransfers files, rtc::DataChannelPtr channel, FileInflowReceiver items,
                                  std::shared_ptr<ReplyRegistry> registry, FileLimits limits) {
  Receiver receiver(std::move(files), std::move(channel), std::move(registry), std::move(limits));
  for (;;) {
    auto item = co_await items.take();
    if (!item || !*item) break;  // every sender gone, or the close notice
    receiver.handle(**item);
  }
  receiver.end();
}

}  // namespace tervol::remote
