#include "remote/clipboard/clip_channel.hpp"

#include <boost/asio/strand.hpp>

#include <mutex>
#include <string>
#include <utility>

#include "core/async.hpp"
#include "remote/clipboard/clip_access.hpp"
#include "remote/clipboard/clip_chunk.hpp"

namespace tervol::remote {
namespace {

using WriteStrand = asio::strand<asio::thread_pool::executor_type>;

enum class ClipKind { text, image };

// What one channel's message handler holds.
struct Receiver {
  ClipKind kind;
  ClipboardPtr clipboard;
  std::shared_ptr<std::atomic<bool>> allowed;
  SharedFingerprint fingerprint;
  std::shared_ptr<ReceivedWrites> received;
  std::shared_ptr<ChunkAssembler> assembler;
  WriteStrand writes;
};

void on_clip_message(const Receiver& r, const rtc::ChannelMessage& message) {
  if (!r.allowed->load()) return;
  std::lock_guard lock(r.assembler->mutex);
  auto payload = push_chunk(*r.assembler, message.data);
  if (!payload) return;
  auto content = std::make_shared<std::string>(std::move(*payload));
  r.received->started.fetch_add(1);
  if (r.kind == ClipKind::text) {
    // Stored before the write starts: the next poll sees the received text as already known.
    r.fingerprint->store(text_fingerprint(*content));
    asio::post(r.writes, [clipboard = r.clipboard, content, received = r.received] {
      write_clipboard_text(*clipboard, *content);
      received->finished.fetch_add(1);
    });
  } else {
    asio::post(r.writes, [clipboard = r.clipboard, content, fingerprint = r.fingerprint,
                          received = r.received] {
      write_clipboard_image(*clipboard, *content, *fingerprint);
      received->finished.fetch_add(1);
    });
  }
}

void register_channel(ClipKind kind, const rtc::DataChannelPtr& channel, ClipboardPtr clipboard,
                      std::shared_ptr<std::atomic<bool>> allowed, bool send_initial,
                      asio::any_io_executor executor, ClipSettings settings,
                      core::TaskFailure end_session) {
  auto fingerprint = std::make_shared<ClipFingerprint>(0);
  auto received = std::make_shared<ReceivedWrites>();
  Receiver receiver{kind,
                    clipboard,
                    allowed,
                    fingerprint,
                    received,
                    std::make_shared<ChunkAssembler>(kind == ClipKind::text ? clip_text_limit
                                                                            : clip_image_limit),
                    asio::make_strand(core::detail::blocking_pool().get_executor())};
  channel->on_message(
      [receiver](rtc::ChannelMessage message) { on_clip_message(receiver, message); });

  ClipWatch watch{channel,
                  std::move(clipboard),
                  std::move(allowed),
                  std::move(fingerprint),
                  std::move(received),
                  send_initial,
                  kind == ClipKind::text ? settings.text : settings.image,
                  settings.debug};
  // The handler holds the channel; the stack releases its handlers once the channel closes.
  channel->on_open([kind, watch = std::move(watch), executor, end_session = std::move(end_session)] {
    core::spawn_task(executor, kind == ClipKind::text ? "portapapeles de texto" : "portapapeles de imágenes",
                     kind == ClipKind::text ? watch_clipboard_text(watch) : watch_clipboard_images(watch),
                     end_session);
  });
}

}  // namespace

void register_clip_channel(const rtc::DataChannelPtr& channel, ClipboardPtr clipboard,
                           std::shared_ptr<std::atomic<bool>> clipboard_allowed, bool send_initial,
                           asio::any_io_executor executor, ClipSettings settings,
                           core::TaskFailure end_session) {
  register_channel(ClipKind::text, channel, std::move(clipboard), std::move(clipboard_allowed),
                   send_initial, std::move(executor), settings, std::move(end_session));
}

void register_clipimg_channel(const rtc::DataChannelPtr& channel, ClipboardPtr clipboard,
                              std::shared_ptr<std::atomic<bool>> clipboard_allowed,
                              bool send_initial, asio::any_io_executor executor,
                              ClipSettings settings, core::TaskFailure end_session) {
  register_channel(ClipKind::image, channel, std::move(clipboard), std::move(clipboard_allowed),
                   send_initial, std::move(executor), settings, std::move(end_session));
}

}  // namespace tervol::remote
