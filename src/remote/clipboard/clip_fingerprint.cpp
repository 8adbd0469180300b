#include "remote/clipboard/clip_fingerprint.hpp"

#include <array>

#include "core/crypto.hpp"

namespace tervol::remote {
namespace {

void put_le64(char* out, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(v >> (8 * k));
}

}  // namespace

std::uint64_t text_fingerprint(std::string_view text) {
  return core::fingerprint({text, std::string_view("\xFF", 1)});
}

std::uint64_t image_fingerprint(const ClipImage& image) {
  std::array<char, 24> header{};
  put_le64(header.data(), image.width);
  put_le64(header.data() + 8, image.height);
  put_le64(header.data() + 16, image.rgba.size());
  return core::fingerprint({std::string_view(header.data(), header.size()), image.rgba});
}

}  // namespace tervol::remote
