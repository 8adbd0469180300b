#pragma once
// The host's one-time password and the proof with which a controller shows that it knows it,
// bound to its own offer, without ever sending the password.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::session {

inline constexpr std::size_t PASSWORD_LENGTH = 6;
// A to Z without I and O, then 2 to 9: nothing that reads like another character.
inline constexpr std::string_view PASSWORD_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Lower-case hex SHA-256 of "password:id:offer" (64 characters).
std::string connection_proof(std::string_view password, std::string_view id,
                             std::string_view offer);

// The host's check of a received proof: it must equal connection_proof(password, id, offer)
// byte for byte (upper-case hex does not match). Nothing, or any other text, is a wrong proof.
// Compared in constant time.
bool proof_matches(std::string_view password, std::string_view id, std::string_view offer,
                   const std::optional<std::string>& received);

// `count` characters drawn uniformly and independently from PASSWORD_ALPHABET, from the secure
// random source.
std::string random_password_chars(std::size_t count);

// A fresh host password: PASSWORD_LENGTH characters of PASSWORD_ALPHABET.
[[nodiscard]] std::string new_host_password();

}  // namespace tervol::session
