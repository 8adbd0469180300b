#pragma once
// The CRC32c (Castagnoli) of an SCTP packet, as RFC 9260 appendix A defines it and usrsctp
// computes it: the value to store, in host order, in the common header's checksum field (itself
// zero while computing). Every outgoing packet needs one, since a browser's SCTP checks it.
// With SSE 4.2 the processor's crc32 instruction does it about ten times faster than usrsctp's
// table, which was the sender's largest cost inside SCTP.

#include <cstddef>
#include <cstdint>

namespace tervol::rtc_stack {

[[nodiscard]] std::uint32_t sctp_checksum(const std::uint8_t* data, std::size_t length);

}  // namespace tervol::rtc_stack
