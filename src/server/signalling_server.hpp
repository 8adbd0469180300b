#pragma once
// The signalling port: one TCP listener serving HTTP/1.1, where every WebSocket upgrade becomes a
// signalling connection of the hub and every other request gets the downloads website.

#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/connection_limits.hpp"
#include "server/downloads_page.hpp"
#include "server/server_state.hpp"

namespace tervol::server {

using SignallingListener = asio::ip::tcp::acceptor;

// Binds `listen` (host:port, a name is resolved and its addresses tried in turn). The listener
// knows the port it got, which is how a listen address with port 0 learns it. A failure names
// the signalling server and the address (core::listen_error).
[[nodiscard]] awaitable<core::Result<SignallingListener>> bind_signalling_server(std::string listen);

// Prints the listen line for `listen` and serves on `listener` until accepting fails for good
// (that error) or the task is cancelled (success). Before it returns, the server stops:
// every signalling connection is closed and has run its clean-up (see hub_reactor.hpp).
// The downloads page offers the client builds in `downloads_dir`.
// `limits` bounds what each client may hold (see connection_limits.hpp).
awaitable<core::Status> serve_signalling(SignallingListener listener, std::string listen, ServerHandle server,
                                         std::string downloads_dir = std::string(default_downloads_dir),
                                         ConnectionLimits limits = {});

// bind_signalling_server, then serve_signalling; a bind failure is the result.
awaitable<core::Status> run_signalling_server(
    std::string listen, ServerHandle server,
    std::string downloads_dir = std::string(default_downloads_dir));

}  // namespace tervol::server
