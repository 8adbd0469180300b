// The seal block: 16 marker bytes and a 240-byte NUL-padded URL field. `sellar` rewrites the
// field in a copy of the executable, so the marker must appear in the file exactly once (here)
// and the field must be read from memory at run time, never folded into code.

#include "app/seal.hpp"

#ifndef TERVOL_SEALED_URL
#define TERVOL_SEALED_URL ""
#endif

static_assert(sizeof(TERVOL_SEALED_URL) <= 240, "the sealed URL takes at most 239 bytes");

extern "C" {
__attribute__((used, aligned(16)))
const unsigned char tervol_seal_block[tervol::app::seal_block_size] =
    "TERVOL#SERVIDOR1" TERVOL_SEALED_URL;
}

namespace tervol::app {

std::array<unsigned char, seal_block_size> read_own_seal_block() {
  std::array<unsigned char, seal_block_size> out{};
  const volatile unsigned char* p = tervol_seal_block;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i];
  return out;
}

}  // namespace tervol::app
