#include "session/connection_proof.hpp"

#include "core/crypto.hpp"

namespace tervol::session {

std::string connection_proof(std::string_view password, std::string_view id,
                             std::string_view offer) {
  std::string joined;
  joined.reserve(password.size() + id.size() + offer.size() + 2);
  joined.append(password).append(":").append(id).append(":").append(offer);
  const auto digest = core::sha256(joined);
  return core::hex_lower(digest);
}

bool proof_matches(std::string_view password, std::string_view id, std::string_view offer,
                   const std::optional<std::string>& received) {
  if (!received) return false;
  return core::constant_time_equal(connection_proof(password, id, offer), *received);
}

std::string random_password_chars(std::size_t count) {
  return core::random_code(count, PASSWORD_ALPHABET);
}

std::string new_host_password() { return random_password_chars(PASSWORD_LENGTH); }

}  // namespace tervol::session
