// A peer's session description. Whatever is read must be written so that it reads back the
// same, and what we write stays within the reader's own bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/rtc_stack/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rtc_stack = tervol::rtc_stack;
  const auto sdp = rtc_stack::read_sdp(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!sdp) {
    if (sdp.error().text().rfind("descripción de sesión ", 0) != 0) std::abort();
    return 0;
  }
  const std::string written = rtc_stack::write_sdp(*sdp, size);
  if (written.size() > rtc_stack::sdp_max_bytes) std::abort();
  const auto again = rtc_stack::read_sdp(written);
  if (!again || !(*again == *sdp)) std::abort();
  return 0;
}
