#pragma once
// The time-limited credentials the signalling server hands out (the TURN REST scheme): the user
// name starts with the Unix second at which it expires, and its password is
// Base64(HMAC-SHA1(secret, user name)). Nonces are stateless: they carry their issue time and a
// MAC over it and the client's address, under a key drawn once per run.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

// The expiry second written at the start of a user name: decimal digits ending the name or
// followed by ":" (the "expiry:name" form). Nothing for anything else.
[[nodiscard]] std::optional<std::uint64_t> rest_user_expiry(std::string_view user);

// True while the user name has not expired at `unix_now`.
[[nodiscard]] bool rest_user_valid(std::string_view user, std::uint64_t unix_now);

// Base64(HMAC-SHA1(secret, user)): the password that goes with a user name.
[[nodiscard]] std::string rest_password(std::string_view secret, std::string_view user);

enum class NonceCheck { valid, stale };

class NonceKeeper {
 public:
  // How long a nonce stays valid, in seconds.
  static constexpr std::uint64_t lifetime = 600;

  NonceKeeper();                                     // a fresh random key
  explicit NonceKeeper(std::array<std::uint8_t, 20> key);

  // `now` is a monotonic second count; a nonce is tied to the client's transport address.
  [[nodiscard]] std::string issue(std::uint64_t now, const Endpoint& client) const;
  // A nonce that this keeper did not issue for this client, or that is older than `lifetime`,
  // is stale: the client answers a 438 by retrying with the fresh nonce it carries.
  [[nodiscard]] NonceCheck check(std::string_view nonce, std::uint64_t now, const Endpoint& client) const;

 private:
  [[nodiscard]] std::string mac_text(std::string_view stamp, const Endpoint& client) const;

  std::array<std::uint8_t, 20> key_;
};

}  // namespace tervol::server::turn
