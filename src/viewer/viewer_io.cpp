#include "viewer/viewer_io.hpp"

#include <array>
#include <chrono>

namespace tervol::viewer {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto drain_time = 2s;
constexpr std::size_t drain_bytes = 64u << 20;

core::Error write_error(const boost::system::error_code& ec) { return core::Error("escritura fallida", ec); }

awaitable<void> drain(ViewerSocket& socket) {
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < drain_bytes) {
    const std::size_t n = co_await read_some_bytes(socket, asio::buffer(sink));
    if (n == 0) co_return;
    total += n;
  }
}

}  // namespace

awaitable<std::size_t> read_some_bytes(ViewerSocket& socket, asio::mutable_buffer buffer) {
  boost::system::error_code ec;
  const std::size_t n = co_await socket.async_read_some(buffer, asio::redirect_error(use_awaitable, ec));
  co_return ec ? 0 : n;
}

awaitable<core::Result<ViewerRequest>> read_viewer_request(ViewerSocket& socket) {
  std::string buffer;
  std::array<char, viewer_read_size> chunk;
  for (;;) {
    const std::size_t n = co_await read_some_bytes(socket, asio::buffer(chunk));
    if (n == 0 || buffer.size() > viewer_head_limit) co_return core::Error("petición inválida");
    // The blank line may straddle the previous read.
    const std::size_t search_from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(chunk.data(), n);
    if (auto end = find_head_end(std::string_view(buffer).substr(search_from))) {
      co_return parse_viewer_request(buffer, search_from + *end);
    }
  }
}

awaitable<core::Status> write_all(ViewerSocket& socket, std::span<const asio::const_buffer> buffers) {
  boost::system::error_code ec;
  co_await asio::async_write(socket, buffers, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return write_error(ec);
  co_return core::Status();
}

awaitable<core::Status> write_all(ViewerSocket& socket, asio::const_buffer buffer) {
  co_return co_await write_all(socket, std::span<const asio::const_buffer>(&buffer, 1));
}

awaitable<core::Status> write_all(ViewerSocket& socket, asio::const_buffer first, asio::const_buffer second) {
  const std::array<asio::const_buffer, 2> buffers{first, second};
  co_return co_await write_all(socket, std::span<const asio::const_buffer>(buffers));
}

awaitable<void> wait_client_gone(ViewerSocket& socket) {
  std::array<char, 512> sink;
  while (co_await read_some_bytes(socket, asio::buffer(sink)) > 0) {
  }
}

awaitable<core::Status> write_status_response(ViewerSocket& socket, std::string_view status) {
  const std::string answer = status_response(status);
  co_return co_await write_all(socket, asio::buffer(answer));
}

awaitable<void> close_after_answer(ViewerSocket& socket) {
  boost::system::error_code ec;
  socket.shutdown(ViewerSocket::shutdown_send, ec);
  if (!ec) {
    asio::steady_timer limit(socket.get_executor(), drain_time);
    boost::system::error_code timer_ec;
    co_await (drain(socket) || limit.async_wait(asio::redirect_error(use_awaitable, timer_ec)));
  }
  socket.close(ec);
}

}  // namespace tervol::viewer
