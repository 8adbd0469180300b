#include "viewer/local_viewer.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <variant>

#include "core/strand.hpp"
#include "core/console.hpp"
#include "core/descriptor_reserve.hpp"
#include "core/host_port.hpp"
#include "core/spawn.hpp"
#include "core/tcp_listen.hpp"
#include "core/utf8.hpp"
#include "viewer/page_keys.hpp"
#include "viewer/stream_pacing.hpp"
#include "viewer/viewer_io.hpp"
#include "viewer/viewer_page.hpp"
#include "viewer/viewer_request.hpp"
#include "viewer/viewer_upload.hpp"

namespace tervol::viewer {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

constexpr auto snapshot_wait = 8s;
// A request head (and an input batch's body) arrives at once from a browser on this machine;
// a client that dawdles longer is cut off rather than holding its connection.
constexpr auto request_read_limit = 10s;
// One page needs one stream and a few short requests at a time; these leave room for several
// tabs while bounding what clients can hold of the viewer.
constexpr std::size_t max_connections = 64;
constexpr std::size_t max_streams = 8;

// Connections and streams open now, shared by the connection tasks.
struct ViewerLoad {
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> streams{0};
};

// What the connection tasks of one viewer share.
struct ViewerShared {
  PageKeys page_keys;
  StreamPaces paces;
  ViewerLoad load;
};

// Holds one unit of a ViewerLoad count for as long as it lives.
class LoadClaim {
 public:
  LoadClaim(std::atomic<std::size_t>& count, std::size_t cap) : count_(count) {
    claimed_ = count_.fetch_add(1) < cap;
  }
  ~LoadClaim() { count_.fetch_sub(1); }
  LoadClaim(const LoadClaim&) = delete;
  LoadClaim& operator=(const LoadClaim&) = delete;
  [[nodiscard]] bool claimed() const { return claimed_; }

 private:
  std::atomic<std::size_t>& count_;
  bool claimed_ = false;
};

// `reading` within the request read limit; a timeout error when the limit comes first.
template <class T>
awaitable<core::Result<T>> within_read_limit(ViewerSocket& socket, awaitable<core::Result<T>> reading) {
  asio::steady_timer limit(socket.get_executor(), request_read_limit);
  auto outcome = co_await (std::move(reading) || limit.async_wait(use_awaitable));
  if (outcome.index() == 1) co_return core::Error("tiempo agotado leyendo la petición");
  co_return std::get<0>(std::move(outcome));
}

// The current frame at once when there is one; otherwise the next one. Null when the sender is
// gone first.
awaitable<JpegFrame> wait_latest_frame(FrameWatch& frames) {
  for (;;) {
    if (JpegFrame frame = frames.get()) co_return frame;
    if (!co_await frames.changed()) co_return nullptr;
  }
}

awaitable<core::Status> serve_page(ViewerSocket& socket, const ViewerContext& context) {
  const std::string answer = page_response(viewer_page(context.token));
  co_return co_await write_all(socket, asio::buffer(answer));
}

// Writes the newest frame each time the watch changes; frames replaced while one is being
// written are skipped. A paced stream also waits for its page to take the frame before. Ends
// when the frame sender is gone.
awaitable<core::Status> write_frames(ViewerSocket& socket, FrameWatch frames, std::shared_ptr<StreamPace> pace) {
  const std::string_view boundary = stream_boundary();
  JpegFrame written;
  JpegFrame frame = frames.get();
  for (;;) {
    // A watch change may bring back the frame already written (it was read before the change
    // was marked seen): each frame is its own buffer, so identity tells.
    if (frame && frame != written && (!pace || pace->may_write())) {
      const std::string part_head = stream_part_head(frame->size());
      const std::array<asio::const_buffer, 3> part{asio::buffer(part_head), asio::buffer(*frame),
                                                   asio::buffer(boundary)};
      if (pace) pace->wrote();
      auto sent = co_await write_all(socket, part);
      if (!sent) co_return sent;
      written = frame;
    }
    if (!pace) {
      if (!co_await frames.changed()) co_return core::Status();
    } else {
      // A new frame or the page taking one: either may let the next frame go.
      auto woke = co_await (frames.changed() || pace->kick().wait());
      if (woke.index() == 0 && !std::get<0>(woke)) co_return core::Status();
    }
    frame = frames.get();
  }
}

// The stream until the frame sender is gone or the client goes away. The page's keys are released
// when its last stream ends, so a client that is gone must be noticed even while the remote
// screen is still and no write would fail.
awaitable<core::Status> serve_stream(ViewerSocket& socket, const ViewerRequest& request, const ViewerContext& context,
                                     ViewerShared& shared) {
  std::shared_ptr<StreamPace> pace;
  if (auto id = query_param(request.query, "s")) {
    StreamPaces::Fault fault{};
    pace = shared.paces.open(*id, fault);
    if (!pace) {
      const std::string_view status = fault == StreamPaces::Fault::in_use ? "409 Conflict" : "400 Bad Request";
      co_return co_await write_status_response(socket, status);
    }
  }
  LoadClaim stream(shared.load.streams, max_streams);
  if (!stream.claimed()) co_return co_await write_status_response(socket, "503 Service Unavailable");
  const std::string head = stream_head();
  auto ok = co_await write_all(socket, asio::buffer(head));
  if (!ok) co_return ok;
  shared.page_keys.stream_opened();
  auto outcome = co_await (write_frames(socket, context.latest_frame, pace) || wait_client_gone(socket));
  if (auto releases = shared.page_keys.stream_closed()) context.input_sender.send(std::move(*releases));
  if (outcome.index() == 1) co_return core::Error("el cliente cerró la conexión");
  co_return std::get<0>(std::move(outcome));
}

// The page of a paced stream has taken its frame.
awaitable<core::Status> serve_next(ViewerSocket& socket, const ViewerRequest& request, StreamPaces& paces) {
  auto id = query_param(request.query, "s");
  const std::string_view status = id && paces.taken(*id) ? "204 No Content" : "404 Not Found";
  co_return co_await write_status_response(socket, status);
}

awaitable<core::Status> serve_snapshot(ViewerSocket& socket, FrameWatch frames) {
  asio::steady_timer limit(socket.get_executor(), snapshot_wait);
  boost::system::error_code timer_ec;
  auto first = co_await (wait_latest_frame(frames) || limit.async_wait(asio::redirect_error(use_awaitable, timer_ec)));
  JpegFrame frame = first.index() == 0 ? std::get<0>(std::move(first)) : nullptr;
  if (!frame) co_return co_await write_status_response(socket, "503 Service Unavailable");
  const std::string head = snapshot_head(frame->size());
  co_return co_await write_all(socket, asio::buffer(head), asio::buffer(*frame));
}

awaitable<core::Result<std::string>> read_input_body(ViewerSocket& socket, const ViewerRequest& request) {
  const std::uint64_t length = request.content_length;
  if (length > viewer_input_limit) co_return core::Error("cuerpo demasiado grande");
  std::string body = request.body_start;
  std::array<char, viewer_read_size> chunk;
  while (body.size() < length) {
    const std::size_t n = co_await read_some_bytes(socket, asio::buffer(chunk));
    if (n == 0) co_return core::Error("cuerpo incompleto");
    body.append(chunk.data(), n);
  }
  body.resize(static_cast<std::size_t>(length));
  co_return body;
}

awaitable<core::Status> serve_input(ViewerSocket& socket, const ViewerRequest& request,
                                    const core::QueueSender<std::string>& input, PageKeys& page_keys) {
  auto reading = within_read_limit(socket, read_input_body(socket, request));
  auto body = co_await std::move(reading);
  if (!body) co_return body.error();
  std::string text = core::decode_utf8_lossy(*body);
  if (!input_body_acceptable(request.head, text)) co_return co_await write_status_response(socket, "400 Bad Request");
  page_keys.note_batch(text);
  input.send(std::move(text));  // a closed queue drops it: the session is ending anyway
  co_return co_await write_status_response(socket, "204 No Content");
}

// Reads one request and answers it. An error means no (further) answer is written.
awaitable<core::Status> handle_viewer_request(ViewerSocket& socket, const ViewerContext& context,
                                              ViewerShared& shared) {
  auto reading = within_read_limit(socket, read_viewer_request(socket));
  auto request = co_await std::move(reading);
  if (!request) co_return request.error();
  if (!request_allowed(*request, context.token)) co_return co_await write_status_response(socket, "403 Forbidden");
  switch (route_viewer_request(request->method, request->path)) {
    case ViewerRoute::page:
      co_return co_await serve_page(socket, context);
    case ViewerRoute::stream:
      co_return co_await serve_stream(socket, *request, context, shared);
    case ViewerRoute::snapshot:
      co_return co_await serve_snapshot(socket, context.latest_frame);
    case ViewerRoute::input:
      co_return co_await serve_input(socket, *request, context.input_sender, shared.page_keys);
    case ViewerRoute::upload:
      co_return co_await handle_upload(socket, *request, context.send_slot);
    case ViewerRoute::next:
      co_return co_await serve_next(socket, *request, shared.paces);
    case ViewerRoute::not_found:
      break;
  }
  co_return co_await write_status_response(socket, "404 Not Found");
}

awaitable<void> viewer_connection_task(ViewerSocket socket, ViewerContext context, std::shared_ptr<ViewerShared> shared) {
  boost::system::error_code ec;
  LoadClaim connection(shared->load.connections, max_connections);
  if (!connection.claimed()) {
    core::answer_and_close(socket, core::busy_http_answer);
    co_return;
  }
  // Input answers are tiny and stream parts end in a short boundary: neither may wait for the
  // peer's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  auto handled = co_await handle_viewer_request(socket, context, *shared);
  if (handled) {
    co_await close_after_answer(socket);
  } else {
    socket.close(ec);
  }
}

// "host:port" with an optional bracketed IPv6 host; a plain IPv6 host splits at its last colon.
core::Result<std::pair<std::string, std::string>> split_address(const std::string& address) {
  const auto parsed = core::parse_host_port(address, core::HostPortRules{.colon_in_host = true});
  switch (parsed.fault) {
    case core::HostPortFault::none:
      return std::pair{parsed.host, parsed.port_text};
    case core::HostPortFault::bad_port:
      return core::Error("puerto inválido «" + parsed.port_text + "»");
    case core::HostPortFault::no_port:
      return core::Error("dirección sin puerto «" + address + "»");
    case core::HostPortFault::bad_host:
      break;
  }
  return core::Error("dirección inválida «" + address + "»");
}

}  // namespace

std::pair<core::QueueSender<std::string>, core::QueueReceiver<std::string>> make_input_queue() {
  return core::make_queue<std::string>(
      {.items = viewer_input_queue_items,
       .bytes = viewer_input_queue_bytes,
       .size_of = [](const std::string& batch) { return batch.size(); }},
      core::Overflow::reject);
}

awaitable<core::Result<ViewerListener>> bind_local_viewer(std::string address) {
  auto parts = split_address(address);
  if (!parts) co_return parts.error();
  co_return co_await core::listen_tcp(std::move(parts->first), std::move(parts->second));
}

awaitable<void> serve_local_viewer(ViewerListener listener, ViewerContext context) {
  auto shared = std::make_shared<ViewerShared>();
  core::keep_descriptor_in_reserve();
  // Named before the co_await: see core/asio.hpp.
  std::function<void(tcp::socket)> handle = [&context, shared](tcp::socket socket) {
    auto strand = socket.get_executor();
    core::spawn_task(strand, "conexión del visor", viewer_connection_task(std::move(socket), context, shared));
  };
  auto served = co_await core::accept_connections(listener, std::move(handle));
  if (!served) core::print_err("[!] visor: " + served.error().text());
}

awaitable<void> run_local_viewer(std::string address, ViewerContext context) {
  auto listener = co_await bind_local_viewer(std::move(address));
  if (!listener) {
    core::print_err("[!] visor: " + listener.error().text());
    co_return;
  }
  co_await serve_local_viewer(std::move(*listener), std::move(context));
}

}  // namespace tervol::viewer
