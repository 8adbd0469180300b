#pragma once
// STUN messages as the relay reads them (RFC 5389/8489 framing, TURN attributes of RFC 8656):
// a parsed message is a view over the datagram, holding no copy of it. Parsing is pure and
// allocation-free, so the data path can afford it for every Send indication.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace tervol::server::turn {

using Bytes = std::span<const std::uint8_t>;
using Endpoint = boost::asio::ip::udp::endpoint;
using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t magic_cookie = 0x2112A442;
inline constexpr std::size_t header_size = 20;

enum class StunClass : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };

namespace method {
inline constexpr std::uint16_t binding = 0x001;
inline constexpr std::uint16_t allocate = 0x003;
inline constexpr std::uint16_t refresh = 0x004;
inline constexpr std::uint16_t send = 0x006;
inline constexpr std::uint16_t data = 0x007;
inline constexpr std::uint16_t create_permission = 0x008;
inline constexpr std::uint16_t channel_bind = 0x009;
}  // namespace method

namespace attr {
inline constexpr std::uint16_t mapped_address = 0x0001;
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t message_integrity = 0x0008;
inline constexpr std::uint16_t error_code = 0x0009;
inline constexpr std::uint16_t unknown_attributes = 0x000A;
inline constexpr std::uint16_t channel_number = 0x000C;
inline constexpr std::uint16_t lifetime = 0x000D;
inline constexpr std::uint16_t xor_peer_address = 0x0012;
inline constexpr std::uint16_t data = 0x0013;
inline constexpr std::uint16_t realm = 0x0014;
inline constexpr std::uint16_t nonce = 0x0015;
inline constexpr std::uint16_t xor_relayed_address = 0x0016;
inline constexpr std::uint16_t requested_address_family = 0x0017;
inline constexpr std::uint16_t even_port = 0x0018;
inline constexpr std::uint16_t requested_transport = 0x0019;
inline constexpr std::uint16_t dont_fragment = 0x001A;
inline constexpr std::uint16_t xor_mapped_address = 0x0020;
inline constexpr std::uint16_t reservation_token = 0x0022;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
}  // namespace attr

// Message type field: the 12 method bits with the two class bits threaded in (RFC 5389 §6).
[[nodiscard]] constexpr std::uint16_t message_type(std::uint16_t method, StunClass cls) {
  auto c = static_cast<std::uint16_t>(cls);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                    ((c & 1) << 4) | ((c & 2) << 7));
}

struct StunAttribute {
  std::uint16_t type = 0;
  Bytes value;
};

// A well-formed STUN message: header checked (leading zero bits, magic cookie, length a multiple
// of four that matches the datagram), every attribute inside the message, FINGERPRINT (when
// present) last and correct. Attributes after MESSAGE-INTEGRITY other than FINGERPRINT are
// ignored, as RFC 5389 §15.4 asks.
struct StunMessage {
  std::uint16_t method = 0;
  StunClass cls = StunClass::request;
  TransactionId transaction{};
  Bytes bytes;                                // the whole message
  std::size_t integrity_offset = 0;           // offset of the MESSAGE-INTEGRITY header, 0 = none
  bool has_fingerprint = false;
  // Comprehension-required attribute types the relay does not understand (the first few; the
  // count may be larger than what is kept).
  std::array<std::uint16_t, 8> unknown{};
  std::size_t unknown_count = 0;

  [[nodiscard]] bool has_integrity() const { return integrity_offset != 0; }
  // First attribute of that type (before MESSAGE-INTEGRITY).
  [[nodiscard]] std::optional<StunAttribute> find(std::uint16_t type) const;
  // Every attribute of that type, in order (before MESSAGE-INTEGRITY).
  template <class F>
  void for_each(std::uint16_t type, F&& f) const;
  // The attributes counted in `unknown`, at most its size.
  [[nodiscard]] std::span<const std::uint16_t> unknown_types() const {
    return {unknown.data(), unknown_count < unknown.size() ? unknown_count : unknown.size()};
  }

  // Attribute region up to MESSAGE-INTEGRITY (or to the end).
  [[nodiscard]] Bytes attribute_region() const;
};

// True when the datagram starts like a STUN message (first two bits zero, magic cookie).
[[nodiscard]] bool looks_like_stun(Bytes datagram);

// The message, or nothing when the datagram is not a well-formed STUN message.
[[nodiscard]] std::optional<StunMessage> parse_stun(Bytes datagram);

// Attribute value decoders: nothing when the value is malformed.
[[nodiscard]] std::optional<Endpoint> decode_xor_address(Bytes value, const TransactionId& transaction);
[[nodiscard]] std::optional<std::uint32_t> decode_u32(Bytes value);
[[nodiscard]] std::optional<std::uint16_t> decode_channel_number(Bytes value);
// REQUESTED-TRANSPORT: the protocol number.
[[nodiscard]] std::optional<std::uint8_t> decode_requested_transport(Bytes value);
// REQUESTED-ADDRESS-FAMILY: 0x01 IPv4, 0x02 IPv6 (other values are returned as they are).
[[nodiscard]] std::optional<std::uint8_t> decode_address_family(Bytes value);
struct StunError {
  int code = 0;
  std::string_view reason;
};
[[nodiscard]] std::optional<StunError> decode_error_code(Bytes value);
[[nodiscard]] std::string_view as_text(Bytes value);

// Big-endian reads over a byte span whose size the caller has checked.
[[nodiscard]] inline std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
[[nodiscard]] inline std::uint32_t read_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Calls f(type, value) for each attribute of a region that parse_stun has already checked.
template <class F>
void walk_attributes(Bytes region, F&& f) {
  std::size_t pos = 0;
  while (pos + 4 <= region.size()) {
    const std::uint16_t type = read_u16(region.data() + pos);
    const std::uint16_t length = read_u16(region.data() + pos + 2);
    f(type, region.subspan(pos + 4, length));
    pos += 4 + ((length + 3u) & ~3u);
  }
}

template <class F>
void StunMessage::for_each(std::uint16_t type, F&& f) const {
  walk_attributes(attribute_region(), [&](std::uint16_t t, Bytes value) {
    if (t == type) f(value);
  });
}

}  // namespace tervol::server::turn
