#pragma once
// The relay's UDP listen sockets: one per shard, all bound to the same address with
// SO_REUSEPORT, so the kernel spreads clients over the shards by their address and port and
// keeps each client on one shard.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/turn/peer_policy.hpp"

namespace tervol::server::turn {

// Resolves `listen` (host:port) and binds `count` sockets on the first address that binds. A
// plain bind is tried first on a fixed port, so a port that another program holds (even one that
// shares ports itself) is reported instead of being shared. The error is the resolution's or the
// last bind's, wrapped by udp_bind_error_context.
[[nodiscard]] awaitable<core::Result<std::vector<asio::ip::udp::socket>>> bind_turn_listeners(std::string listen,
                                                                                              std::size_t count);

// The listener's part of the peer policy for a listen socket bound at `bound`: its port and the
// addresses it answers on (with a wildcard address, those of the machine's interfaces now).
[[nodiscard]] PeerPolicy listener_peer_policy(const asio::ip::udp::endpoint& bound);

// "no se pudo abrir el puerto UDP {listen} para TURN: {cause's text}" over the cause.
[[nodiscard]] core::Error udp_bind_error_context(const core::Error& cause, const std::string& listen);

}  // namespace tervol::server::turn
