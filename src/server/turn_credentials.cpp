#include "server/turn_credentials.hpp"

#include <array>
#include <limits>
#include <string>

#include "core/crypto.hpp"
#include "server/clock.hpp"

namespace tervol::server {

core::Json ice_servers_json(const TurnConfig& config, std::optional<std::uint64_t> now, std::string_view own_part) {
  auto list = core::Json::array();
  if (!now) return list;
  // A huge lifetime saturates instead of wrapping around to an expiry in the past.
  std::uint64_t expiry = config.ttl_secs > std::numeric_limits<std::uint64_t>::max() - *now
                             ? std::numeric_limits<std::uint64_t>::max()
                             : *now + config.ttl_secs;
  std::string username = std::to_string(expiry) + ":" + std::string(own_part);
  auto mac = core::hmac_sha1(config.secret, username);
  std::string credential =
      core::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  list.push_back(core::Json{{"credential", credential}, {"urls", config.urls}, {"username", username}});
  return list;
}

std::string credential_name_part() {
  std::array<std::uint8_t, 8> bytes{};
  core::random_fill(bytes);
  return core::hex_lower(bytes);
}

core::Json ice_servers_json(const TurnConfig& config) {
  return ice_servers_json(config, unix_clock_secs(), credential_name_part());
}

core::Json ice_server_list(const std::shared_ptr<const TurnConfig>& turn) {
  return turn ? ice_servers_json(*turn) : core::Json::array();
}

}  // namespace tervol::server
