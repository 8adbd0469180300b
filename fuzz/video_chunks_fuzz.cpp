// Reassembly of "video" messages. Input: messages, each a 16-bit big-endian length and that many
// bytes. Whatever comes out stays within the receiver's bounds; then a frame cut by the
// sender from the same bytes must come back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "remote/video/video_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervol::remote;
  FrameAssembler assembler;
  const std::span<const std::uint8_t> input(data, size);
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    const std::size_t length = (std::size_t{input[at]} << 8) | input[at + 1];
    at += 2;
    const auto message = input.subspan(at, std::min(length, input.size() - at));
    at += message.size();
    if (auto frame = reassemble_chunk(assembler, message)) {
      if (frame->size() > max_video_chunks * video_chunk_data_bytes) std::abort();
    }
  }

  FrameAssembler fresh;
  std::optional<std::vector<std::uint8_t>> whole;
  const auto chunks = chunk_frame(7, input);
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) whole = reassemble_chunk(fresh, *it);
  if (!chunks.empty() && (!whole || !std::equal(whole->begin(), whole->end(), input.begin(), input.end()))) {
    std::abort();
  }
  return 0;
}
