#pragma once
// The local web viewer of the connect mode: a small HTTP/1.1 server on a loopback address that
// serves the viewer page, a multipart JPEG stream and snapshots of the remote screen, forwards
// the page's input batches to the session and hands browser uploads to the file sender. One
// request per connection; every request needs the view token ("t=" in the query) and a loopback
// Host header.
//
// Starting it takes two steps so that a listener that cannot bind stops the connect command
// before signalling starts:
//   auto listener = co_await viewer::bind_local_viewer(address);   // an error: report it, stop
//   core::spawn_task(executor, "visor local", viewer::serve_local_viewer(std::move(*listener), context));
// run_local_viewer does both and only prints a bind failure.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/async.hpp"
#include "core/error.hpp"
#include "core/queue.hpp"
#include "remote/files/file_leftovers.hpp"

namespace tervol::viewer {

// One complete JPEG frame, shared read-only by every stream that writes it (no copies).
// The frame sink publishes each reassembled frame as
//   sender.send(std::make_shared<const std::vector<std::uint8_t>>(std::move(jpeg)));
using JpegFrame = std::shared_ptr<const std::vector<std::uint8_t>>;
// The newest frame of the remote screen; null until the first one. The watch's sender going
// away ends every stream.
using FrameWatch = core::WatchReceiver<JpegFrame>;

// Where browser uploads go: the viewer's handle on the connect command's file-transfer state
// (its send slot, the size limit and the file-name rule). Called from the connection tasks, on
// any thread; every call returns at once.
class UploadTarget {
 public:
  virtual ~UploadTarget() = default;
  // True while the slot holds the send queue of an open "file" channel.
  [[nodiscard]] virtual bool channel_open() const = 0;
  // The largest file that may be sent, in bytes (read afresh for every upload).
  [[nodiscard]] virtual std::uint64_t max_file_bytes() const = 0;
  // The name an upload is stored and announced under: never empty, no folder separators.
  [[nodiscard]] virtual std::string sanitize_file_name(std::string_view name) const = 0;
  // Queues `path` to be sent as `name` and deleted afterwards together with its folder when that
  // is empty (`queue_file_send` with `delete_after`); `in_use` is kept until then. False when no
  // open channel took it; the file is then still the caller's.
  [[nodiscard]] virtual bool queue_file_send(const std::filesystem::path& path, const std::string& name,
                                             std::shared_ptr<const remote::HeldLock> in_use) = 0;
};

// The input queue's capacity, in batches. The page posts at most one batch every 16 ms and waits
// for each answer, so this is about four seconds of input that the session has not taken yet;
// past that, a stalled session makes the viewer refuse input rather than grow without end.
inline constexpr std::size_t viewer_input_queue_items = 256;
// And in bytes: a page's batches are a few hundred bytes, while one may be as large as
// viewer_input_limit; sixteen of the largest wait at most.
inline constexpr std::size_t viewer_input_queue_bytes = 16 * 65536;

// The input queue with both bounds; a batch that does not fit is refused (the page hears 204
// all the same: input that cannot be taken is dropped, as the session is behind).
[[nodiscard]] std::pair<core::QueueSender<std::string>, core::QueueReceiver<std::string>> make_input_queue();

// What every connection works with; each connection holds its own copy.
struct ViewerContext {
  std::string token;  // the view token: 32 lower-case hexadecimal digits
  FrameWatch latest_frame;
  core::QueueSender<std::string> input_sender;  // input batches, as the JSON array texts posted
  std::shared_ptr<UploadTarget> send_slot;      // null: no file channel ever, uploads get 409
};

using ViewerListener = asio::ip::tcp::acceptor;

// Resolves "host:port" (a name is looked up; "[v6]:port" is accepted) and listens on the first
// address that binds. The error's text is the reason alone (the system's text, or "could not
// resolve to any address"), ready for "[!] visor: {}".
[[nodiscard]] awaitable<core::Result<ViewerListener>> bind_local_viewer(std::string address);

// Accepts connections until accepting fails for good, each served by its own task with a copy of
// `context`; then prints "[!] visor: {}" and ends, releasing its copy of the context (the input
// queue closes once the connections still running are done too). Running out of descriptors
// only pauses accepting. When the last open stream ends, the keys that the pages' input batches
// left down are released through the input queue (PageKeys).
awaitable<void> serve_local_viewer(ViewerListener listener, ViewerContext context);

// bind_local_viewer then serve_local_viewer; a bind failure is printed as "[!] visor: {}".
awaitable<void> run_local_viewer(std::string address, ViewerContext context);

}  // namespace tervol::viewer
