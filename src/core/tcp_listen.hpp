#pragma once
// A listening TCP socket on a host and numeric port, for the signalling server and the local
// viewer alike.

#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::core {

// Resolves `host` (no name lookup beyond what the resolver does for literals and names) with
// the numeric `port` and listens on the first address that can be bound, with address reuse so
// a restart does not wait out TIME_WAIT. The failure carries the system's text for the last
// address tried.
[[nodiscard]] awaitable<Result<asio::ip::tcp::acceptor>> listen_tcp(std::string host, std::string port);

}  // namespace tervol::core
