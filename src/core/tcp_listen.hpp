#pragma once
// A listening TCP socket on a host and numeric port, and the loop that accepts its connections,
// for the signalling server, the admin panel and the local viewer alike.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::core {

// Resolves `host` (no name lookup beyond what the resolver does for literals and names) with
// the numeric `port` and listens on the first address that can be bound, with address reuse so
// a restart does not wait out TIME_WAIT. The failure carries the system's text for the last
// address tried.
[[nodiscard]] awaitable<Result<asio::ip::tcp::acceptor>> listen_tcp(std::string host, std::string port);

// "{service} no puede escuchar en {address}: {cause's text}": a listener's failure to parse,
// resolve or bind its address, naming which listener of the program it is (several share one
// process, and the system's own text does not say).
[[nodiscard]] Error listen_error(std::string_view service, std::string_view address, const Error& cause);

// An accept failure that passes (out of descriptors, buffers or memory, or a client that gave up
// before it was accepted): the listener stays and accepting resumes after a pause. Anything else
// means the listener is broken.
[[nodiscard]] bool transient_accept_error(const boost::system::error_code& ec);

// The most a request head may take on any of the program's listeners: browsers send a few hundred
// bytes, so this only bounds what a hostile client can make a connection buffer.
inline constexpr std::size_t http_head_limit = 16 * 1024;

// How long accepting pauses after a failure that passes, rather than spinning on it.
inline constexpr auto accept_pause = std::chrono::milliseconds(100);

// Accepts connections on `listener` until the loop is cancelled (success, also when cancelled
// before it began) or the listener fails for good (that error). Each connection gets a
// strand of its own on the runtime, never nested in the caller's strand (which would serve every
// connection one at a time), and is handed to `accepted` at once, on the accepting coroutine. A
// failure that passes pauses the loop for `accept_pause`; when descriptors ran out, the waiting
// client is first given `busy_http_answer` through the reserve (call keep_descriptor_in_reserve
// before) instead of hanging in the backlog.
[[nodiscard]] awaitable<Status> accept_connections(asio::ip::tcp::acceptor& listener,
                                                   std::function<void(asio::ip::tcp::socket)> accepted);

}  // namespace tervol::core
