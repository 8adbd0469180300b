#pragma once
// One baseline JPEG from horizontal strips encoded apart (on several threads): the first strip's
// headers with the full height, a restart interval of one strip, then each strip's entropy-coded
// data behind a restart marker. A restart resets the DC predictors exactly as a fresh encoding
// does, so any decoder reads the result as one picture.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervol::remote {

// 4:2:0 codes blocks of 16 × 16 pixels (one MCU); a strip is a whole number of MCU rows.
inline constexpr std::uint32_t jpeg_mcu_side = 16;

// Frames lower than this are encoded whole: splitting them gains less than it costs.
inline constexpr std::uint32_t min_strip_split_height = 256;

struct StripLayout {
  std::uint32_t rows_per_strip = 0;    // pixel rows of every strip but the last (fewer)
  std::uint32_t strips = 0;            // at least 2
  std::uint16_t restart_interval = 0;  // MCUs per strip
};

// How to cut a width × height frame into at most `max_strips` strips of equal MCU rows; nothing
// when the frame is lower than `min_strip_split_height`, when fewer than 2 strips result, or when
// a strip holds more MCUs than a restart interval can count.
[[nodiscard]] std::optional<StripLayout> strip_layout(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t max_strips);

// The spliced JPEG of `height` rows from the strips' own JPEGs, top to bottom, encoded alike
// (width, quality, subsampling and standard Huffman tables) with `restart_interval` MCUs in
// every strip but the last. Nothing when a strip is not such a baseline JPEG without restarts,
// or when the strips' tables differ.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> splice_strips(
    std::span<const std::span<const std::uint8_t>> strips, std::uint32_t height,
    std::uint16_t restart_interval);

}  // namespace tervol::remote
