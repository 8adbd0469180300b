#include "remote/video_chunk.hpp"

#include <algorithm>
#include <cstring>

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
    assembler.sizes.assign(count, -1);
    assembler.jpeg.clear();
    // Room for a usual frame at once; a count is only the peer's claim, so more grows as it comes.
    assembler.jpeg.reserve(std::min(count, max_reserved_chunks) * video_chunk_data_bytes);
    assembler.received = 0;
  }
  if (assembler.count != count) return std::nullopt;  // inconsistent, or the frame is complete
  auto& size = assembler.sizes[index];
  if (size >= 0) return std::nullopt;
  const auto data = message.subspan(video_chunk_header_bytes);
  const std::size_t at = index * video_chunk_data_bytes;
  if (assembler.jpeg.size() < at + data.size()) assembler.jpeg.resize(at + data.size());
  if (!data.empty()) std::memcpy(assembler.jpeg.data() + at, data.data(), data.size());
  size = static_cast<std::int32_t>(data.size());
  if (++assembler.received != count) return std::nullopt;

  // Only a chunk short of 16000 bytes before the last one leaves a gap to close.
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto length = static_cast<std::size_t>(assembler.sizes[i]);
    const std::size_t from = i * video_chunk_data_bytes;
    if (from != end && length > 0) std::memmove(assembler.jpeg.data() + end, assembler.jpeg.data() + from, length);
    end += length;
  }
  assembler.jpeg.resize(end);
  auto jpeg = std::move(assembler.jpeg);
  assembler.jpeg = {};
  assembler.sizes.clear();
  assembler.count = 0;
  assembler.received = 0;
  return jpeg;
}

}  // namespace tervol::remote
