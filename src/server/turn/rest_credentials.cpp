#include "server/turn/rest_credentials.hpp"

#include <cstdio>

#include "core/crypto.hpp"

namespace tervol::server::turn {

namespace {

constexpr std::size_t stamp_digits = 16;
constexpr std::size_t mac_digits = 24;

std::optional<std::uint64_t> parse_hex_stamp(std::string_view text) {
  if (text.size() != stamp_digits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> rest_user_expiry(std::string_view user) {
  const auto colon = user.find(':');
  const std::string_view digits = user.substr(0, colon);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

bool rest_user_valid(std::string_view user, std::uint64_t unix_now) {
  const auto expiry = rest_user_expiry(user);
  return expiry && unix_now <= *expiry;
}

std::string rest_password(std::string_view secret, std::string_view user) {
  const auto mac = core::hmac_sha1(secret, user);
  return core::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

NonceKeeper::NonceKeeper() { core::random_fill(key_); }

NonceKeeper::NonceKeeper(std::array<std::uint8_t, 20> key) : key_(key) {}

std::string NonceKeeper::mac_text(std::string_view stamp, const Endpoint& client) const {
  std::string message(stamp);
  message += '/';
  message += client.address().to_string();
  message += '/';
  message += std::to_string(client.port());
  const auto mac =
      core::hmac_sha1(std::string_view(reinterpret_cast<const char*>(key_.data()), key_.size()), message);
  return core::hex_lower(std::span<const std::uint8_t>(mac.data(), mac_digits / 2));
}

std::string NonceKeeper::issue(std::uint64_t now, const Endpoint& client) const {
  char stamp[stamp_digits + 1];
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(now));
  return std::string(stamp) + mac_text(stamp, client);
}

NonceCheck NonceKeeper::check(std::string_view nonce, std::uint64_t now, const Endpoint& client) const {
  if (nonce.size() != stamp_digits + mac_digits) return NonceCheck::stale;
  const auto stamp_text = nonce.substr(0, stamp_digits);
  const auto stamp = parse_hex_stamp(stamp_text);
  if (!stamp || *stamp > now || now - *stamp >= lifetime) return NonceCheck::stale;
  if (!core::constant_time_equal(nonce.substr(stamp_digits), mac_text(stamp_text, client))) return NonceCheck::stale;
  return NonceCheck::valid;
}

}  // namespace tervol::server::turn
