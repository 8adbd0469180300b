#pragma once
// PNG files for tests, written by libpng's own simplified writer (not by the code under test).

#include <png.h>

#include <cstdint>
#include <string>

namespace tervol::test {

// `pixels` in the layout that `format` (PNG_FORMAT_*) names; `colormap` for the colour-mapped
// formats. Empty when libpng refuses.
inline std::string simple_png(std::uint32_t width, std::uint32_t height, png_uint_32 format,
                              const void* pixels, const void* colormap = nullptr,
                              png_uint_32 colormap_entries = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colormap_entries;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colormap)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap)) return {};
  out.resize(size);
  return out;
}

// A grey image of one shade: compresses to almost nothing whatever its size.
inline std::string flat_grey_png(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 0x80) {
  const std::string pixels(std::size_t{width} * height, static_cast<char>(shade));
  return simple_png(width, height, PNG_FORMAT_GRAY, pixels.data());
}

}  // namespace tervol::test
