#pragma once
// A listening TCP socket on a host and numeric port, for the signalling server and the local
// viewer alike.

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
// before it was accepted): the listener stays and accepting resumes after a pause. Anything else means the listener is broken.
[[nodiscard]] bool transient_accept_error(const boost::system::error_code& ec);

}  // namespace tervol::core
