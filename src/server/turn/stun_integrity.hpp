#pragma once
// The two checksums of a STUN message: MESSAGE-INTEGRITY (HMAC-SHA1 under the long-term key,
// RFC 5389 §15.4) and FINGERPRINT (CRC-32 xor 0x5354554E, §15.5).

#include <array>
#include <cstdint>
#include <string_view>

#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

using LongTermKey = std::array<std::uint8_t, 16>;
using IntegrityValue = std::array<std::uint8_t, 20>;

// MD5(user ":" realm ":" password), the key of the long-term credential mechanism.
[[nodiscard]] LongTermKey long_term_key(std::string_view user, std::string_view realm, std::string_view password);

// CRC-32 (ISO-HDLC) of the bytes, and the FINGERPRINT value of a message prefix whose length
// field already counts the FINGERPRINT attribute.
[[nodiscard]] std::uint32_t crc32(Bytes data);
[[nodiscard]] inline std::uint32_t fingerprint_of(Bytes prefix) { return crc32(prefix) ^ 0x5354554Eu; }

// HMAC-SHA1 of `prefix` (a message up to, not including, its MESSAGE-INTEGRITY attribute) with
// the header's length field read as `length_field`, which must count through MESSAGE-INTEGRITY.
[[nodiscard]] IntegrityValue integrity_of(Bytes prefix, std::uint16_t length_field, const LongTermKey& key);

// True when the message carries MESSAGE-INTEGRITY and it matches under the key (constant time).
[[nodiscard]] bool integrity_matches(const StunMessage& message, const LongTermKey& key);

}  // namespace tervol::server::turn
