#pragma once
// One accepted WebSocket upgrade as a signalling connection of the hub: its session task (reads
// and handles messages in order) and its writer task (sends the connection's queue).

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/asio.hpp"
#include "server/hub_reactor.hpp"
#include "server/server_state.hpp"

namespace tervol::server {

// Completes the protocol switch on `socket` (answering 101 with `accept_key` as
// Sec-WebSocket-Accept), then runs the session until it ends and cleans up the connection's
// entries. Spawn it on the socket's strand. Reports its own failures on standard error. A client
// that lets its outgoing queue fill up (see session_queue.hpp) is dropped, with one line saying so.
// A client that sends nothing at all (no message, no ping) for `idle_limit` is closed. The
// connection's tasks hold `place` (its place on the hub) until they end; the hub's stop closes
// the socket, and the clean-up runs as for any other end.
awaitable<void> serve_websocket_connection(asio::ip::tcp::socket socket, std::string accept_key,
                                           ServerHandle state, std::uint64_t conn,
                                           asio::ip::tcp::endpoint peer, std::chrono::milliseconds idle_limit,
                                           HubMember place);

}  // namespace tervol::server
