// The seal block's search and its URL field, over any file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol::app;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto markers = find_seal_markers(bytes);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const auto at = markers[i];
    if (at + seal_marker_size > bytes.size() || (i > 0 && at <= previous)) std::abort();
    if (bytes.substr(at, 8) != "TERVOL#S" || bytes.substr(at + 8, 8) != "ERVIDOR1") std::abort();
    previous = at;
    (void)sealed_url_from_field(bytes.substr(at + seal_marker_size, seal_url_field_size));
  }
  (void)sealed_url_from_field(bytes.substr(0, seal_url_field_size));
  return 0;
}
