#pragma once
// Clipboard contents on the "clip" and "clipimg" channels: cut into numbered JSON pieces by the
// sender, because a channel message is small, and joined again by the receiver within limits,
// because a peer must not make the receiver reserve memory without bound.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervol::remote {

// Largest payload accepted: bytes of text on "clip", characters of Base64 on "clipimg".
inline constexpr std::uint64_t clip_text_limit = 1'048'576;
inline constexpr std::uint64_t clip_image_limit = 27'962'042;
// Largest piece of payload in one message.
inline constexpr std::size_t clip_piece_bytes = 12'000;

// One message: {"d":piece,"i":index,"id":transfer,"n":pieces}.
struct ClipChunk {
  std::uint64_t id = 0;
  std::uint64_t i = 0;
  std::uint64_t n = 0;
  std::string d;

  bool operator==(const ClipChunk&) const = default;
};

// The compact JSON text, keys in byte order.
[[nodiscard]] std::string clip_chunk_text(const ClipChunk& chunk);
// Nothing unless "id", "i" and "n" are non-negative integers, "d" a string and "i" < "n".
[[nodiscard]] std::optional<ClipChunk> parse_clip_chunk(std::string_view text);

// The pieces of a valid UTF-8 payload, in order, joined they give it back: each holds at most
// clip_piece_bytes bytes and ends on a character boundary. A piece is also cut shorter when its
// JSON-escaped form would pass `max_escaped` bytes (a text of control characters grows sixfold
// when escaped, and a message larger than the channel allows would never go out). An empty
// payload is one empty piece.
[[nodiscard]] std::vector<std::string_view> split_pieces(std::string_view payload,
                                                         std::size_t max_escaped);

// The receiver's state of one channel on one side. Callers hold `mutex` around push_chunk and
// reset_assembler.
struct ChunkAssembler {
  explicit ChunkAssembler(std::uint64_t payload_limit) : limit(payload_limit) {}

  std::mutex mutex;
  bool active = false;       // a transfer is being collected
  std::uint64_t id = 0;      // its transfer number
  std::vector<std::optional<std::string>> slots;  // one per piece
  const std::uint64_t limit;
  std::uint64_t received = 0;  // filled slots
  std::uint64_t total = 0;     // bytes of piece data received, duplicates included
};

// Adds one message; the joined payload once a transfer is complete (and within the limit),
// otherwise nothing. A malformed piece, or one announcing more than limit / 1000 + 2 pieces,
// leaves the assembler as it was; a piece of another transfer discards an unfinished one; more
// than limit + clip_piece_bytes bytes received for one transfer discard it.
[[nodiscard]] std::optional<std::string> push_chunk(ChunkAssembler& assembler,
                                                    std::string_view message);

// Drops every slot: nothing is being collected.
void reset_assembler(ChunkAssembler& assembler);

}  // namespace tervol::remote
