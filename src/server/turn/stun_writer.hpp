#pragma once
// Builds a STUN message into a caller's buffer, attribute by attribute; the header's length is
// kept current, so MESSAGE-INTEGRITY and FINGERPRINT can be appended last. A buffer that is too
// small makes the writer fail (ok() false) rather than write past it.

#include <cstdint>
#include <span>
#include <string_view>

#include "server/turn/stun_integrity.hpp"
#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

class StunWriter {
 public:
  StunWriter(std::span<std::uint8_t> buffer, std::uint16_t method, StunClass cls, const TransactionId& transaction);

  void add_bytes(std::uint16_t type, Bytes value);
  void add_text(std::uint16_t type, std::string_view text);
  void add_u32(std::uint16_t type, std::uint32_t value);
  // XOR-MAPPED-ADDRESS, XOR-RELAYED-ADDRESS, XOR-PEER-ADDRESS.
  void add_xor_address(std::uint16_t type, const Endpoint& endpoint);
  // ERROR-CODE with its reason phrase.
  void add_error(int code, std::string_view reason);
  void add_unknown_attributes(std::span<const std::uint16_t> types);
  void add_integrity(const LongTermKey& key);
  void add_fingerprint();

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] Bytes message() const { return {buffer_.data(), ok_ ? size_ : 0}; }

 private:
  // Writes an attribute header and zero padding; the value's bytes are returned for filling.
  std::uint8_t* reserve(std::uint16_t type, std::size_t length);

  std::span<std::uint8_t> buffer_;
  TransactionId transaction_;
  std::size_t size_ = 0;
  bool ok_ = true;
};

// Big-endian writes.
inline void write_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void write_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Writes the 4-byte (IPv4) or 16-byte (IPv6) XOR-address value: reserved byte, family, port and
// address, each xored as RFC 5389 §15.2 says. `out` has room for 20 bytes; returns the size.
std::size_t write_xor_address(std::uint8_t* out, const Endpoint& endpoint, const TransactionId& transaction);

}  // namespace tervol::server::turn
