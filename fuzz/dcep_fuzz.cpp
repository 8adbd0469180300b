// A DCEP message (PPID 50) from the peer. Whatever is read must encode to the very same bytes
// and decode again to the same message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/rtc_stack/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rtc_stack = tervol::rtc_stack;
  const std::span<const std::uint8_t> input(data, size);
  const auto message = rtc_stack::decode_dcep(input);
  if (!message) return 0;
  std::vector<std::uint8_t> bytes;
  if (const auto* open = std::get_if<rtc_stack::DcepOpen>(&*message)) {
    auto encoded = rtc_stack::encode_dcep_open(*open);
    if (!encoded) std::abort();
    bytes = std::move(*encoded);
  } else {
    bytes = rtc_stack::encode_dcep_ack();
  }
  if (!std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) std::abort();
  const auto again = rtc_stack::decode_dcep(bytes);
  if (!again || !(*again == *message)) std::abort();
  return 0;
}
