#include "server/turn/stun_writer.hpp"

#include <algorithm>
#include <cstring>

namespace tervol::server::turn {

std::size_t write_xor_address(std::uint8_t* out, const Endpoint& endpoint, const TransactionId& transaction) {
  const auto& address = endpoint.address();
  out[0] = 0;
  out[1] = address.is_v4() ? 0x01 : 0x02;
  write_u16(out + 2, static_cast<std::uint16_t>(endpoint.port() ^ (magic_cookie >> 16)));
  if (address.is_v4()) {
    write_u32(out + 4, address.to_v4().to_uint() ^ magic_cookie);
    return 8;
  }
  const auto raw = address.to_v6().to_bytes();
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(transaction.begin(), transaction.end(), mask.begin() + 4);
  for (std::size_t i = 0; i < raw.size(); ++i) out[4 + i] = static_cast<std::uint8_t>(raw[i] ^ mask[i]);
  return 20;
}

StunWriter::StunWriter(std::span<std::uint8_t> buffer, std::uint16_t method, StunClass cls,
                       const TransactionId& transaction)
    : buffer_(buffer), transaction_(transaction) {
  if (buffer_.size() < header_size) {
    ok_ = false;
    return;
  }
  std::uint8_t* p = buffer_.data();
  write_u16(p, message_type(method, cls));
  write_u16(p + 2, 0);
  write_u32(p + 4, magic_cookie);
  std::copy(transaction.begin(), transaction.end(), p + 8);
  size_ = header_size;
}

std::uint8_t* StunWriter::reserve(std::uint16_t type, std::size_t length) {
  const std::size_t padded = (length + 3) & ~std::size_t{3};
  if (!ok_ || length > 0xFFFF || size_ + 4 + padded > buffer_.size() || size_ + 4 + padded - header_size > 0xFFFF) {
    ok_ = false;
    return nullptr;
  }
  std::uint8_t* p = buffer_.data() + size_;
  write_u16(p, type);
  write_u16(p + 2, static_cast<std::uint16_t>(length));
  std::memset(p + 4 + length, 0, padded - length);
  size_ += 4 + padded;
  write_u16(buffer_.data() + 2, static_cast<std::uint16_t>(size_ - header_size));
  return p + 4;
}

void StunWriter::add_bytes(std::uint16_t type, Bytes value) {
  if (auto* p = reserve(type, value.size())) std::copy(value.begin(), value.end(), p);
}

void StunWriter::add_text(std::uint16_t type, std::string_view text) {
  add_bytes(type, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void StunWriter::add_u32(std::uint16_t type, std::uint32_t value) {
  if (auto* p = reserve(type, 4)) write_u32(p, value);
}

void StunWriter::add_xor_address(std::uint16_t type, const Endpoint& endpoint) {
  if (auto* p = reserve(type, endpoint.address().is_v4() ? 8 : 20)) write_xor_address(p, endpoint, transaction_);
}

void StunWriter::add_error(int code, std::string_view reason) {
  if (auto* p = reserve(attr::error_code, 4 + reason.size())) {
    p[0] = 0;
    p[1] = 0;
    p[2] = static_cast<std::uint8_t>(code / 100);
    p[3] = static_cast<std::uint8_t>(code % 100);
    std::copy(reason.begin(), reason.end(), p + 4);
  }
}

void StunWriter::add_unknown_attributes(std::span<const std::uint16_t> types) {
  if (auto* p = reserve(attr::unknown_attributes, types.size() * 2)) {
    for (std::size_t i = 0; i < types.size(); ++i) write_u16(p + 2 * i, types[i]);
  }
}

void StunWriter::add_integrity(const LongTermKey& key) {
  const std::size_t at = size_;
  if (auto* p = reserve(attr::message_integrity, 20)) {
    const auto value =
        integrity_of(Bytes(buffer_.data(), at), static_cast<std::uint16_t>(size_ - header_size), key);
    std::copy(value.begin(), value.end(), p);
  }
}

void StunWriter::add_fingerprint() {
  const std::size_t at = size_;
  if (auto* p = reserve(attr::fingerprint, 4)) write_u32(p, fingerprint_of(Bytes(buffer_.data(), at)));
}

}  // namespace tervol::server::turn
