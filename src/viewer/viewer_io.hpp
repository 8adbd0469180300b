#pragma once
// Socket steps shared by the viewer's routes: reading a request head, reading more body bytes,
// writing answers and closing politely.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "viewer/viewer_request.hpp"

namespace tervol::viewer {

using ViewerSocket = asio::ip::tcp::socket;

// Reads until the head's blank line (4096 bytes per read). Fails with "petición inválida" when
// the client closes first, a read fails, or a read arrives while more than 16384 bytes are
// buffered without a blank line.
[[nodiscard]] awaitable<core::Result<ViewerRequest>> read_viewer_request(ViewerSocket& socket);

// One read of up to `buffer`'s size: the bytes read, 0 when the client closed or the read failed.
[[nodiscard]] awaitable<std::size_t> read_some_bytes(ViewerSocket& socket, asio::mutable_buffer buffer);

// Writes every byte of the buffers, in order; fails when a write fails.
[[nodiscard]] awaitable<core::Status> write_all(ViewerSocket& socket, std::span<const asio::const_buffer> buffers);
[[nodiscard]] awaitable<core::Status> write_all(ViewerSocket& socket, asio::const_buffer buffer);
[[nodiscard]] awaitable<core::Status> write_all(ViewerSocket& socket, asio::const_buffer first,
                                                asio::const_buffer second);

// Ends when the client closes the connection or a read fails. A client that only reads (a
// stream) sends nothing after its request, so this is how its going away is noticed while no
// frame is being written.
awaitable<void> wait_client_gone(ViewerSocket& socket);

// The status-only answer ("204 No Content", "403 Forbidden", …).
[[nodiscard]] awaitable<core::Status> write_status_response(ViewerSocket& socket, std::string_view status);

// After an answer: ends our side, then reads and discards what the client still sends (an upload
// refused before its body was read) until it closes, for at most 2 s and 64 MiB. Closing with
// unread bytes would reset the connection, and a browser that is still uploading may then
// report the reset instead of the answer.
awaitable<void> close_after_answer(ViewerSocket& socket);

}  // namespace tervol::viewer
