#pragma once
// The ICE-server list handed to clients in "connected" and relayed controller "signal"
// messages: one TURN entry with time-limited credentials (the TURN REST scheme), or nothing.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/json.hpp"
#include "server/turn_config.hpp"

namespace tervol::server {

// [{"credential","urls","username"}] with the user name = expiry Unix second (now + ttl, capped
// at the largest u64) and the credential = Base64(HMAC-SHA1(secret, user name)). `now` is Unix
// seconds, nothing when the clock reads before 1970, which gives the empty array.
[[nodiscard]] core::Json ice_servers_json(const TurnConfig& config, std::optional<std::uint64_t> now);
[[nodiscard]] core::Json ice_servers_json(const TurnConfig& config);

// The list for the optional configuration of the server state; the empty array without TURN.
[[nodiscard]] core::Json ice_server_list(const std::shared_ptr<const TurnConfig>& turn);

}  // namespace tervol::server
