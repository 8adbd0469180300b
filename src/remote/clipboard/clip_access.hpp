#pragma once
// The blocking steps of the clipboard exchange: reading and writing this side's clipboard under
// the process's clipboard lock, and the PNG work, each with the exchange's limits. Run them on
// the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "remote/clipboard/clip_fingerprint.hpp"
#include "remote/clipboard/clipboard.hpp"

namespace tervol::remote {

// Largest image exchanged, in pixels, and largest PNG file, in bytes.
inline constexpr std::uint64_t clip_max_pixels = 16'000'000;
inline constexpr std::size_t clip_max_png_bytes = 20'971'520;

// The clipboard's text; nothing when there is none or it cannot be read.
[[nodiscard]] std::optional<std::string> read_clipboard_text(ClipboardHandle& clipboard);

// The clipboard's image, only when the clipboard holds no text (a clipboard with text belongs
// to the text watcher) and the image has pixels, at most clip_max_pixels of them, and
// width × height × 4 bytes.
[[nodiscard]] std::optional<ClipImage> read_clipboard_image(ClipboardHandle& clipboard);

// Writes the text; a failure is ignored.
void write_clipboard_text(ClipboardHandle& clipboard, std::string_view text);

// Decodes a received image (Base64 of a PNG, canonical padding required, within the limits),
// stores its fingerprint, writes it and then stores the fingerprint of the image read back, so
// that this side's watcher takes the clipboard's own version of it as already known. Every
// failure is silent and writes nothing.
void write_clipboard_image(ClipboardHandle& clipboard, std::string_view base64,
                           ClipFingerprint& fingerprint);

// The image as a PNG with the encoder's default settings; nothing when the pixel bytes are too
// few, encoding fails or the file would be larger than clip_max_png_bytes.
[[nodiscard]] std::optional<std::string> encode_png(const ClipImage& image);

}  // namespace tervol::remote
