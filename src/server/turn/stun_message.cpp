#include "server/turn/stun_message.hpp"

#include <algorithm>

#include "server/turn/stun_integrity.hpp"

namespace tervol::server::turn {

namespace {

namespace ip = boost::asio::ip;

// Comprehension-required attributes the relay acts on. DONT-FRAGMENT is deliberately absent: the
// relay cannot promise it, so an Allocate that asks for it is answered 420 and the client retries
// without it (RFC 8656 §7.2).
bool understood(std::uint16_t type) {
  switch (type) {
    case attr::mapped_address:
    case attr::username:
    case attr::message_integrity:
    case attr::error_code:
    case attr::unknown_attributes:
    case attr::channel_number:
    case attr::lifetime:
    case attr::xor_peer_address:
    case attr::data:
    case attr::realm:
    case attr::nonce:
    case attr::xor_relayed_address:
    case attr::requested_address_family:
    case attr::even_port:
    case attr::requested_transport:
    case attr::reservation_token:
    case attr::xor_mapped_address:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool looks_like_stun(Bytes d) {
  return d.size() >= header_size && (d[0] & 0xC0) == 0 && read_u32(d.data() + 4) == magic_cookie;
}

std::optional<StunMessage> parse_stun(Bytes d) {
  if (!looks_like_stun(d)) return std::nullopt;
  const std::uint16_t type = read_u16(d.data());
  const std::uint16_t length = read_u16(d.data() + 2);
  if (length % 4 != 0 || header_size + length != d.size()) return std::nullopt;

  StunMessage m;
  m.bytes = d;
  m.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.cls = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy_n(d.data() + 8, m.transaction.size(), m.transaction.begin());

  std::size_t pos = header_size;
  while (pos < d.size()) {
    if (m.has_fingerprint || pos + 4 > d.size()) return std::nullopt;
    const std::uint16_t at = read_u16(d.data() + pos);
    const std::uint16_t len = read_u16(d.data() + pos + 2);
    const std::size_t padded = (len + 3u) & ~std::size_t{3};
    if (pos + 4 + padded > d.size()) return std::nullopt;
    if (at == attr::fingerprint) {
      // The header's length already covers this last attribute, as the CRC requires.
      if (len != 4 || read_u32(d.data() + pos + 4) != fingerprint_of(d.first(pos))) return std::nullopt;
      m.has_fingerprint = true;
    } else if (m.integrity_offset != 0) {
      // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else is ignored.
    } else if (at == attr::message_integrity) {
      if (len != 20) return std::nullopt;
      m.integrity_offset = pos;
    } else if (at < 0x8000 && !understood(at)) {
      if (m.unknown_count < m.unknown.size()) m.unknown[m.unknown_count] = at;
      ++m.unknown_count;
    }
    pos += 4 + padded;
  }
  return m;
}

Bytes StunMessage::attribute_region() const {
  std::size_t end = bytes.size();
  if (integrity_offset != 0) {
    end = integrity_offset;
  } else if (has_fingerprint) {
    end -= 8;
  }
  return bytes.subspan(header_size, end - header_size);
}

std::optional<StunAttribute> StunMessage::find(std::uint16_t type) const {
  std::optional<StunAttribute> found;
  walk_attributes(attribute_region(), [&](std::uint16_t t, Bytes value) {
    if (t == type && !found) found = StunAttribute{t, value};
  });
  return found;
}

std::optional<Endpoint> decode_xor_address(Bytes v, const TransactionId& transaction) {
  if (v.size() < 4) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(read_u16(v.data() + 2) ^ (magic_cookie >> 16));
  if (v[1] == 0x01 && v.size() == 8) {
    return Endpoint(ip::address_v4(read_u32(v.data() + 4) ^ magic_cookie), port);
  }
  if (v[1] == 0x02 && v.size() == 20) {
    ip::address_v6::bytes_type raw{};
    std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
    std::copy(transaction.begin(), transaction.end(), mask.begin() + 4);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(v[4 + i] ^ mask[i]);
    return Endpoint(ip::address_v6(raw), port);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> decode_u32(Bytes v) {
  if (v.size() != 4) return std::nullopt;
  return read_u32(v.data());
}

std::optional<std::uint16_t> decode_channel_number(Bytes v) {
  if (v.size() != 4) return std::nullopt;
  return read_u16(v.data());
}

std::optional<std::uint8_t> decode_requested_transport(Bytes v) {
  if (v.size() != 4) return std::nullopt;
  return v[0];
}

std::optional<std::uint8_t> decode_address_family(Bytes v) {
  if (v.size() != 4) return std::nullopt;
  return v[0];
}

std::optional<StunError> decode_error_code(Bytes v) {
  if (v.size() < 4) return std::nullopt;
  const int hundreds = v[2] & 0x07;
  const int rest = v[3];
  if (hundreds < 3 || hundreds > 6 || rest > 99) return std::nullopt;
  return StunError{hundreds * 100 + rest, as_text(v.subspan(4))};
}

std::string_view as_text(Bytes v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

}  // namespace tervol::server::turn
