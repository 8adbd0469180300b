// The SCTP checksum the stack stores in outgoing packets must equal usrsctp's own, whichever
// way it is computed, for every length and alignment.
#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstdint>
#include <vector>

#include "platform/rtc_stack/sctp_checksum.hpp"

namespace tervol::rtc_stack {
namespace {

TEST(RtcStackSctpChecksum, EqualsUsrsctpsForEveryLengthAndAlignment) {
  std::vector<std::uint8_t> bytes(1300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 17);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length : {0, 1, 7, 8, 9, 12, 15, 16, 17, 63, 100, 1024, 1200, 1291}) {
      EXPECT_EQ(sctp_checksum(bytes.data() + offset, length), usrsctp_crc32c(bytes.data() + offset, length))
          << "offset " << offset << ", length " << length;
    }
  }
}

// The CRC32c check value for 32 zero bytes (RFC 3720 appendix B.4), in host order.
TEST(RtcStackSctpChecksum, KnownValue) {
  const std::vector<std::uint8_t> zeros(32, 0);
  EXPECT_EQ(sctp_checksum(zeros.data(), zeros.size()), 0x8A9136AAu);
}

}  // namespace
}  // namespace tervol::rtc_stack
