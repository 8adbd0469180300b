#pragma once
// The ICE-server list handed to clients in "connected" and relayed controller "signal"
// messages: one TURN entry with time-limited credentials (the TURN REST scheme), or nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "server/turn_config.hpp"

namespace tervol::server {

// [{"credential","urls","username"}] with the user name = "<expiry>:<own part>", the expiry being
// the Unix second now + ttl (capped at the largest u64), and the credential =
// Base64(HMAC-SHA1(secret, whole user name)): the REST form, which any relay sharing the secret
// accepts. `now` is Unix seconds, nothing when the clock reads before 1970, which gives the empty
// array. Without `own_part`, a fresh random one: every credential handed out has a user name of
// its own, so the relay's per-user cap bounds one client instead of everyone served that second.
[[nodiscard]] core::Json ice_servers_json(const TurnConfig& config, std::optional<std::uint64_t> now,
                                          std::string_view own_part);
[[nodiscard]] core::Json ice_servers_json(const TurnConfig& config);

// 16 lower-case hex digits from the secure random source.
[[nodiscard]] std::string credential_name_part();

// The list for the optional configuration of the server state; the empty array without TURN.
[[nodiscard]] core::Json ice_server_list(const std::shared_ptr<const TurnConfig>& turn);

}  // namespace tervol::server
