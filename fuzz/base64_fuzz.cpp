// Base64 both ways: any text decodes or is refused; what decodes encodes back to a text that
// decodes to the same bytes, and any bytes survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = base64_decode(text)) {
    if (base64_decode(base64_encode(*bytes)) != bytes) std::abort();
  }
  if (base64_decode(base64_encode(text)) != std::string(text)) std::abort();
  return 0;
}
