#pragma once
// ChannelData messages (RFC 8656 §12.4) and the framing of a peer's datagram for its client. The
// peer's payload is received straight into a buffer behind `frame_room` spare bytes, and the
// header goes in front of it in place: relaying a datagram copies nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

// The channel numbers RFC 5766 allows (RFC 8656 narrowed this to 0x4FFF, but clients in the
// field, coturn's among them, still pick numbers above it).
[[nodiscard]] constexpr bool valid_channel_number(std::uint16_t n) { return n >= 0x4000 && n <= 0x7FFF; }

struct ChannelData {
  std::uint16_t channel = 0;
  Bytes data;
};

// True when the datagram starts with the bits of a ChannelData message (01).
[[nodiscard]] inline bool looks_like_channel_data(Bytes d) { return !d.empty() && (d[0] & 0xC0) == 0x40; }

// The message, or nothing when the length field does not fit the datagram (up to three bytes of
// padding may follow the data).
[[nodiscard]] std::optional<ChannelData> parse_channel_data(Bytes datagram);

// Spare bytes in front of a received payload: a Data indication for an IPv6 peer needs 48.
inline constexpr std::size_t frame_room = header_size + 4 + 20 + 4;
// Spare bytes after it: the DATA attribute's padding.
inline constexpr std::size_t frame_tail = 3;

// With `payload` bytes at buffer[frame_room…], writes the 4-byte ChannelData header in front and
// returns the whole message.
[[nodiscard]] Bytes frame_channel_data(std::span<std::uint8_t> buffer, std::size_t payload, std::uint16_t channel);

// The same as a Data indication carrying XOR-PEER-ADDRESS and DATA (padded).
[[nodiscard]] Bytes frame_data_indication(std::span<std::uint8_t> buffer, std::size_t payload, const Endpoint& peer,
                                          const TransactionId& transaction);

}  // namespace tervol::server::turn
