// Prints "WIDTH HEIGHT SHA256" of the 8-bit RGBA pixels of the PNG file named by the argument,
// decoded by libpng's simplified reader (not by the program's own decoder), for the end-to-end
// clipboard tests. Prints "error" when the file is no PNG.

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/crypto.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::printf("error\n");
    return 0;
  }
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::printf("error\n");
    return 0;
  }
  std::printf("%u %u %s\n", image.width, image.height, tervol::core::hex_lower(tervol::core::sha256(pixels)).c_str());
  return 0;
}
