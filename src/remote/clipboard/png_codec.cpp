#include "remote/clipboard/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace tervol::remote {
namespace {

// libpng reports failures by longjmp back into the function that set the jump buffer. Those
// functions keep their C++ objects in a heap-allocated state made before setjmp, so the jump
// skips no destructor and leaves no local in doubt.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

struct ReadState {
  std::string_view input;
  std::size_t pos = 0;
  ClipImage image;
  std::vector<png_bytep> rows;
};

void read_input(png_structp png, png_bytep out, png_size_t n) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (n > state->input.size() - state->pos) png_error(png, "truncated");
  std::memcpy(out, state->input.data() + state->pos, n);
  state->pos += n;
}

struct WriteState {
  const ClipImage* image = nullptr;
  std::string output;
  std::vector<png_bytep> rows;
};

void write_output(png_structp png, png_bytep data, png_size_t n) {
  static_cast<WriteState*>(png_get_io_ptr(png))->output.append(reinterpret_cast<const char*>(data), n);
}

void flush_output(png_structp) {}

// Everything between setjmp and the end of decoding. False when libpng failed.
bool decode_into(png_structp png, png_infop info, ReadState* state, const PngLimits& limits) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, limits.max_width, limits.max_height);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(limits.max_chunk_alloc));
  png_set_read_fn(png, state, read_input);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 ||
      std::uint64_t{width} * height > limits.max_pixels) {
    return false;
  }
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (png_get_rowbytes(png, info) != row_bytes) return false;

  state->image.width = width;
  state->image.height = height;
  state->image.rgba.resize(row_bytes * height);
  state->rows.resize(height);
  auto* base = reinterpret_cast<png_bytep>(state->image.rgba.data());
  for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = base + y * row_bytes;
  png_read_image(png, state->rows.data());
  return true;
}

bool encode_into(png_structp png, png_infop info, WriteState* state, PngEffort effort) {
  if (setjmp(png_jmpbuf(png))) return false;
  const ClipImage& image = *state->image;
  png_set_write_fn(png, state, write_output, flush_output);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (effort == PngEffort::fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  }
  png_write_info(png, info);
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  state->rows.resize(image.height);
  // libpng takes non-const rows but only reads them when writing.
  auto* base = reinterpret_cast<png_bytep>(const_cast<char*>(image.rgba.data()));
  for (std::uint32_t y = 0; y < image.height; ++y) state->rows[y] = base + y * row_bytes;
  png_write_image(png, state->rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<ClipImage> png_decode_rgba(std::string_view png_bytes, const PngLimits& limits) {
  if (png_bytes.size() < 8 ||
      png_sig_cmp(reinterpret_cast<png_const_bytep>(png_bytes.data()), 0, 8) != 0) {
    return std::nullopt;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  auto state = std::make_unique<ReadState>();
  state->input = png_bytes;
  const bool ok = decode_into(png, info, state.get(), limits);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return std::move(state->image);
}

std::optional<std::string> png_encode_rgba(const ClipImage& image, PngEffort effort) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() / 4 / image.width < image.height) {
    return std::nullopt;
  }
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  auto state = std::make_unique<WriteState>();
  state->image = &image;
  const bool ok = encode_into(png, info, state.get(), effort);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return std::move(state->output);
}

}  // namespace tervol::remote
