#include "remote/clipboard/clip_access.hpp"

#include "core/crypto.hpp"
#include "remote/clipboard/png_codec.hpp"

namespace tervol::remote {
namespace {

bool acceptable_image(const ClipImage& image) {
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  return image.width > 0 && image.height > 0 && pixels <= clip_max_pixels &&
         image.rgba.size() == pixels * 4;
}

}  // namespace

std::optional<std::string> read_clipboard_text(ClipboardHandle& clipboard) {
  return clipboard.with([](Clipboard& c) { return c.read_text(); });
}

std::optional<ClipImage> read_clipboard_image(ClipboardHandle& clipboard) {
  return clipboard.with([](Clipboard& c) -> std::optional<ClipImage> {
    auto text = c.read_text();
    if (text && !text->empty()) return std::nullopt;
    auto image = c.read_image();
    if (!image || !acceptable_image(*image)) return std::nullopt;
    return image;
  });
}

void write_clipboard_text(ClipboardHandle& clipboard, std::string_view text) {
  clipboard.with([text](Clipboard& c) { (void)c.write_text(text); });
}

void write_clipboard_image(ClipboardHandle& clipboard, std::string_view base64,
                           ClipFingerprint& fingerprint) {
  auto png = core::base64_decode(base64);
  if (!png || png->size() > clip_max_png_bytes) return;
  auto image = png_decode_rgba(*png, PngLimits{.max_pixels = clip_max_pixels});
  if (!image) return;
  fingerprint.store(image_fingerprint(*image));
  clipboard.with([&](Clipboard& c) {
    if (!c.write_image(*image)) return;
    auto back = c.read_image();
    fingerprint.store(image_fingerprint(back ? *back : *image));
  });
}

std::optional<std::string> encode_png(const ClipImage& image) {
  auto png = png_encode_rgba(image);
  if (!png || png->size() > clip_max_png_bytes) return std::nullopt;
  return png;
}

}  // namespace tervol::remote
