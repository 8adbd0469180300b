#pragma once
// Admin passwords as Argon2 hashes in the PHC string form
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" (unpadded standard Base64).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervol::admin {

// The cost of every hash this panel makes: 19456 KiB, 2 passes, 1 lane, 16-byte salt, 32-byte
// output.
inline constexpr std::uint32_t hash_memory_kib = 19456;
inline constexpr std::uint32_t hash_passes = 2;
inline constexpr std::uint32_t hash_lanes = 1;

// What verification accepts from a stored string: a store edited by hand (or damaged) must not
// make one login take gigabytes or minutes.
inline constexpr std::uint32_t max_verify_memory_kib = 65536;
inline constexpr std::uint32_t max_verify_passes = 10;
inline constexpr std::uint32_t max_verify_lanes = 8;

enum class Argon2Type : std::uint8_t { d, i, id };

struct PhcHash {
  Argon2Type type = Argon2Type::id;
  std::uint32_t version = 0x13;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
};

// The parts of a PHC string of Argon2d, Argon2i or Argon2id (version 16 or 19; a string without
// "v=" is version 16), or nothing when it does not parse or its costs exceed the caps above.
[[nodiscard]] std::optional<PhcHash> parse_phc(std::string_view text);

// The PHC string of `password` (its UTF-8 bytes) with a fresh random salt. Never fails.
[[nodiscard]] std::string hash_password(std::string_view password);

// True only when `stored` parses and `password` hashes to it with the string's own algorithm,
// version, costs and salt. Compared in constant time; never fails.
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

}  // namespace tervol::admin
