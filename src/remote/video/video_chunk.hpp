#pragma once
// The "video" channel's message: an 8-byte header (frame number u32, chunk index u16, chunk
// count u16, all big-endian) and up to 16000 bytes of one JPEG. The receiver rebuilds the newest
// frame from chunks that may arrive out of order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervol::remote {

inline constexpr std::size_t video_chunk_header_bytes = 8;
inline constexpr std::size_t video_chunk_data_bytes = 16000;
inline constexpr std::size_t max_video_chunks = 4096;

// The messages of one frame, in index order: ceil(L / 16000) chunks. Nothing for an empty JPEG
// or one that would need more chunks than a receiver accepts.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> chunk_frame(std::uint32_t frame_number,
                                                                 std::span<const std::uint8_t> jpeg);

// Receiver state, one per controller session; the caller serialises access. Chunks' data is
// appended as it arrives; a frame whose chunks came in index order (the usual case) is handed over
// without another copy.
struct FrameAssembler {
  struct Place {
    std::uint32_t offset;  // where the chunk's data starts in `jpeg`
    std::uint32_t length;
  };
  static constexpr Place missing{~std::uint32_t{0}, 0};

  std::optional<std::uint32_t> current;  // newest frame number seen
  std::size_t count = 0;                 // chunks of the current frame; 0 once it completed
  std::vector<Place> places;             // one per chunk index, `missing` until it arrives
  std::vector<std::uint8_t> jpeg;        // the chunks' data in arrival order
  std::size_t received = 0;
  bool in_order = true;  // every chunk so far arrived in index order
};

// Takes one message; returns the frame's JPEG when this chunk completes it. Short, malformed,
// oversize (> 16000 data bytes), older, duplicate and inconsistent chunks are ignored; a chunk of
// a newer frame abandons the partial one. Frame numbers compare by signed 32-bit difference,
// so numbering may wrap.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> reassemble_chunk(
    FrameAssembler& assembler, std::span<const std::uint8_t> message);

}  // namespace tervol::remote
