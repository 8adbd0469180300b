#include "remote/video/video_chunk.hpp"

#include <algorithm>

namespace tervol::remote {

namespace {

// What a new frame reserves at most before its chunks arrive (about 1 MB).
constexpr std::size_t max_reserved_chunks = 64;

}  // namespace

std::vector<std::vector<std::uint8_t>> chunk_frame(std::uint32_t frame_number,
                                                   std::span<const std::uint8_t> jpeg) {
  std::vector<std::vector<std::uint8_t>> chunks;
  const std::size_t count = (jpeg.size() + video_chunk_data_bytes - 1) / video_chunk_data_bytes;
  if (count == 0 || count > max_video_chunks) return chunks;
  chunks.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const auto data = jpeg.subspan(index * video_chunk_data_bytes,
                                   std::min(video_chunk_data_bytes, jpeg.size() - index * video_chunk_data_bytes));
    std::vector<std::uint8_t> message;
    message.reserve(video_chunk_header_bytes + data.size());
    message.push_back(static_cast<std::uint8_t>(frame_number >> 24));
    message.push_back(static_cast<std::uint8_t>(frame_number >> 16));
    message.push_back(static_cast<std::uint8_t>(frame_number >> 8));
    message.push_back(static_cast<std::uint8_t>(frame_number));
    message.push_back(static_cast<std::uint8_t>(index >> 8));
    message.push_back(static_cast<std::uint8_t>(index));
    message.push_back(static_cast<std::uint8_t>(count >> 8));
    message.push_back(static_cast<std::uint8_t>(count));
    message.insert(message.end(), data.begin(), data.end());
    chunks.push_back(std::move(message));
  }
  return chunks;
}

std::optional<std::vector<std::uint8_t>> reassemble_chunk(FrameAssembler& assembler,
                                                          std::span<const std::uint8_t> message) {
  if (message.size() < video_chunk_header_bytes) return std::nullopt;
  // A sender never puts more than 16000 bytes in a chunk; a longer one is not ours to trust.
  if (message.size() - video_chunk_header_bytes > video_chunk_data_bytes) return std::nullopt;
  const std::uint32_t frame = std::uint32_t{message[0]} << 24 | std::uint32_t{message[1]} << 16 |
                              std::uint32_t{message[2]} << 8 | std::uint32_t{message[3]};
  const std::size_t index = std::size_t{message[4]} << 8 | message[5];
  const std::size_t count = std::size_t{message[6]} << 8 | message[7];
  if (index >= count || count > max_video_chunks) return std::nullopt;

  if (assembler.current != frame) {
    if (assembler.current && static_cast<std::int32_t>(frame - *assembler.current) < 0) {
      return std::nullopt;  // an older frame, overtaken on the unordered channel
    }
    assembler.current = frame;
    assembler.count = count;
    assembler.places.assign(count, FrameAssembler::missing);
    assembler.jpeg.clear();
    // Room for a usual frame at once; a count is only the peer's claim, so more grows as it comes.
    assembler.jpeg.reserve(std::min(count, max_reserved_chunks) * video_chunk_data_bytes);
    assembler.received = 0;
    assembler.in_order = true;
  }
  if (assembler.count != count) return std::nullopt;  // inconsistent, or the frame is complete
  auto& place = assembler.places[index];
  if (place.offset != FrameAssembler::missing.offset) return std::nullopt;  // a duplicate
  // Each chunk's data is appended where it lands, so memory follows what arrived, never the
  // count or index a peer claims.
  const auto data = message.subspan(video_chunk_header_bytes);
  place = {static_cast<std::uint32_t>(assembler.jpeg.size()), static_cast<std::uint32_t>(data.size())};
  assembler.jpeg.insert(assembler.jpeg.end(), data.begin(), data.end());
  assembler.in_order = assembler.in_order && index == assembler.received;
  if (++assembler.received != count) return std::nullopt;

  std::vector<std::uint8_t> jpeg;
  if (assembler.in_order) {
    jpeg = std::move(assembler.jpeg);  // the usual case: already in index order
  } else {
    jpeg.reserve(assembler.jpeg.size());
    for (const auto& [offset, length] : assembler.places) {
      const auto from = assembler.jpeg.begin() + offset;
      jpeg.insert(jpeg.end(), from, from + length);
    }
  }
  assembler.jpeg = {};
  assembler.places.clear();
  assembler.count = 0;
  assembler.received = 0;
  return jpeg;
}

}  // namespace tervol::remote
