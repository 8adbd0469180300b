#include "platform/rtc_stack/sctp_checksum.hpp"

#include <usrsctp.h>

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace tervol::rtc_stack {

namespace {

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32c_instruction(const std::uint8_t* data, std::size_t length) {
  std::uint64_t crc = 0xffffffffu;
  for (; length >= 8; data += 8, length -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    crc = _mm_crc32_u64(crc, word);
  }
  auto crc32 = static_cast<std::uint32_t>(crc);
  for (; length > 0; ++data, --length) crc32 = _mm_crc32_u8(crc32, *data);
  return ~crc32;
}

bool has_crc32c_instruction() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t sctp_checksum(const std::uint8_t* data, std::size_t length) {
#if defined(__x86_64__)
  if (has_crc32c_instruction()) return crc32c_instruction(data, length);
#endif
  return usrsctp_crc32c(const_cast<std::uint8_t*>(data), length);
}

}  // namespace tervol::rtc_stack
