#pragma once
// The Data Channel Establishment Protocol (RFC 8832): the DATA_CHANNEL_OPEN a side sends on a new
// stream and the DATA_CHANNEL_ACK that answers it, both carried with PPID 50; the payload
// protocol identifiers of the messages themselves (RFC 8831 §8); and which stream ids a side may
// open (RFC 8832 §6).
//
// Pure: no I/O.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace tervol::rtc_stack {

// SCTP payload protocol identifiers of a data channel (RFC 8831 §8). The "empty" ones carry one
// byte standing for a zero-length message, which SCTP cannot send.
enum class Ppid : std::uint32_t {
  dcep = 50,
  string = 51,
  binary = 53,
  string_empty = 56,
  binary_empty = 57,
};

// RFC 8832 §5.1. The product opens only the reliable ones; the partially reliable ones are
// understood so that a peer's OPEN is read correctly.
enum class DcepChannelType : std::uint8_t {
  reliable = 0x00,
  reliable_unordered = 0x80,
  partial_reliable_rexmit = 0x01,
  partial_reliable_rexmit_unordered = 0x81,
  partial_reliable_timed = 0x02,
  partial_reliable_timed_unordered = 0x82,
};

[[nodiscard]] constexpr bool is_ordered(DcepChannelType type) {
  return (static_cast<std::uint8_t>(type) & 0x80) == 0;
}
[[nodiscard]] constexpr bool is_reliable(DcepChannelType type) {
  return (static_cast<std::uint8_t>(type) & 0x7f) == 0;
}

struct DcepOpen {
  DcepChannelType channel_type = DcepChannelType::reliable;
  std::uint16_t priority = 0;
  // Retransmissions or milliseconds for the partially reliable types; 0 for the reliable ones.
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;
  friend bool operator==(const DcepOpen&, const DcepOpen&) = default;
};

struct DcepAck {
  friend bool operator==(const DcepAck&, const DcepAck&) = default;
};

using DcepMessage = std::variant<DcepOpen, DcepAck>;

inline constexpr std::uint8_t dcep_open_type = 0x03;
inline constexpr std::uint8_t dcep_ack_type = 0x02;
inline constexpr std::size_t dcep_open_header_bytes = 12;

// An OPEN's bytes; refused when the label or the protocol is longer than its 16-bit length.
[[nodiscard]] core::Result<std::vector<std::uint8_t>> encode_dcep_open(const DcepOpen& open);
[[nodiscard]] std::vector<std::uint8_t> encode_dcep_ack();

// One PPID 50 message. Strict: an ACK is one byte, an OPEN's label and protocol lengths account
// for exactly the bytes after its header, an unknown message or channel type is refused.
[[nodiscard]] core::Result<DcepMessage> decode_dcep(std::span<const std::uint8_t> message);

// Stream ids by DTLS role (RFC 8832 §6): the DTLS client opens even ids, the server odd ones, so
// both sides can open channels at once without colliding. 65535 is reserved by SCTP.
inline constexpr std::uint16_t max_stream_id = 65534;
[[nodiscard]] constexpr std::uint16_t first_stream_id(bool dtls_client) { return dtls_client ? 0 : 1; }
[[nodiscard]] constexpr bool stream_id_is_ours(std::uint16_t id, bool dtls_client) {
  return id <= max_stream_id && (id % 2 == 0) == dtls_client;
}

}  // namespace tervol::rtc_stack
