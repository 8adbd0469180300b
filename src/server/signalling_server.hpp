#pragma once
// The signalling port: one TCP listener serving HTTP/1.1, where every WebSocket upgrade becomes a
// signalling connection of the hub and every other request gets the downloads website.

#include <string>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/downloads_page.hpp"
#include "server/server_state.hpp"

namespace tervol::server {

// Binds `listen` (host:port, a name is resolved and its addresses tried in turn), prints the
// listen line and serves until it fails, offering the client builds in `downloads_dir`. Returns
// only with an error: binding's, or cancellation.
awaitable<core::Status> run_signalling_server(
    std::string listen, ServerHandle server,
    std::string downloads_dir = std::string(DEFAULT_DOWNLOADS_DIR));

}  // namespace tervol::server
