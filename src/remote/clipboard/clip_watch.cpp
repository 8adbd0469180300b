#include "remote/clipboard/clip_watch.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/async.hpp"
#include "core/console.hpp"
#include "core/crypto.hpp"
#include "remote/clipboard/clip_access.hpp"
#include "remote/clipboard/clip_chunk.hpp"

namespace tervol::remote {
namespace {

// Room in a message for everything around the escaped piece: keys, three numbers, punctuation.
constexpr std::size_t piece_envelope = 256;
// A piece goes out once the channel holds at most this much unsent.
constexpr std::uint64_t send_window = 2 * 1024 * 1024;
constexpr auto send_window_check = std::chrono::milliseconds(1);

// One poll's find: its fingerprint, the debug line, and how to make the payload (blocking).
struct Found {
  std::uint64_t fingerprint = 0;
  std::string debug_line;
  std::function<std::optional<std::string>()> payload;
};
using Poll = std::function<std::optional<Found>()>;

std::optional<Found> poll_text(ClipboardHandle& clipboard) {
  auto text = read_clipboard_text(clipboard);
  if (!text || text->empty() || text->size() > clip_text_limit) return std::nullopt;
  auto shared = std::make_shared<std::string>(std::move(*text));
  return Found{text_fingerprint(*shared),
               "[portapapeles] enviando texto (" + std::to_string(shared->size()) + " bytes)",
               [shared] { return std::optional<std::string>(std::move(*shared)); }};
}

std::optional<Found> poll_image(ClipboardHandle& clipboard) {
  auto image = read_clipboard_image(clipboard);
  if (!image) return std::nullopt;
  auto shared = std::make_shared<ClipImage>(std::move(*image));
  return Found{image_fingerprint(*shared),
               "[portapapeles] enviando imagen " + std::to_string(shared->width) + "x" +
                   std::to_string(shared->height),
               [shared]() -> std::optional<std::string> {
                 auto png = encode_png(*shared);
                 if (!png) return std::nullopt;
                 return core::base64_encode(*png);
               }};
}

awaitable<void> watch(ClipWatch w, Poll poll) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool first = true;
  std::uint64_t transfers = 0;
  for (;;) {
    timer.expires_after(w.pause);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || w.channel->ready_state() != rtc::ReadyState::open) co_return;
    if (!w.allowed->load()) continue;

    const std::uint64_t started = w.received ? w.received->started.load() : 0;
    const bool quiet = !w.received || w.received->finished.load() == started;
    auto found = co_await core::run_blocking(poll);
    if (!quiet || (w.received && w.received->started.load() != started)) {
      // A received content was being written meanwhile: this read may predate the write. It
      // still was the watcher's first look.
      first = false;
      continue;
    }
    if (!found) {
      first = false;
      w.fingerprint->store(0);
      continue;
    }
    if (first && !w.send_initial) {
      first = false;
      w.fingerprint->store(found->fingerprint);
      continue;
    }
    first = false;
    if (w.fingerprint->exchange(found->fingerprint) == found->fingerprint) continue;

    if (w.debug) core::print_err(found->debug_line);
    auto payload = co_await core::run_blocking(found->payload);
    // An image that cannot be encoded keeps its fingerprint: it is not tried again.
    if (!payload) continue;
    if (!co_await send_clip_pieces(w.channel, ++transfers, *payload)) co_return;
  }
}

}  // namespace

awaitable<bool> send_clip_pieces(rtc::DataChannelPtr channel, std::uint64_t id,
                                 std::string_view payload) {
  const auto pieces = split_pieces(payload, rtc::max_message_size - piece_envelope);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    while (channel->buffered_amount() > send_window &&
           channel->ready_state() == rtc::ReadyState::open) {
      timer.expires_after(send_window_check);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return false;
    }
    const std::string text = clip_chunk_text(ClipChunk{id, i, pieces.size(), std::string(pieces[i])});
    if (!channel->send_text(text)) co_return false;
  }
  co_return true;
}

awaitable<void> watch_clipboard_text(ClipWatch w) {
  auto clipboard = w.clipboard;
  Poll poll = [clipboard] { return poll_text(*clipboard); };
  co_await watch(std::move(w), std::move(poll));
}

awaitable<void> watch_clipboard_images(ClipWatch w) {
  auto clipboard = w.clipboard;
  Poll poll = [clipboard] { return poll_image(*clipboard); };
  co_await watch(std::move(w), std::move(poll));
}

}  // namespace tervol::remote
