#include "remote/clipboard/clip_chunk.hpp"

#include "core/json.hpp"

namespace tervol::remote {
namespace {

// The bytes a string byte takes in compact JSON output (non-ASCII is written as it is).
std::size_t escaped_size(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

bool continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

std::optional<std::uint64_t> unsigned_field(const core::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string clip_chunk_text(const ClipChunk& chunk) {
  core::Json object{{"d", chunk.d}, {"i", chunk.i}, {"id", chunk.id}, {"n", chunk.n}};
  return core::to_compact(object);
}

std::optional<ClipChunk> parse_clip_chunk(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = unsigned_field(*parsed, "id");
  auto i = unsigned_field(*parsed, "i");
  auto n = unsigned_field(*parsed, "n");
  auto d = parsed->find("d");
  if (!id || !i || !n || d == parsed->end() || !d->is_string() || *i >= *n) return std::nullopt;
  return ClipChunk{*id, *i, *n, d->get<std::string>()};
}

std::vector<std::string_view> split_pieces(std::string_view payload, std::size_t max_escaped) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  do {
    std::size_t end = start;
    std::size_t escaped = 0;
    while (end < payload.size() && end - start < clip_piece_bytes) {
      const std::size_t grows = escaped_size(static_cast<unsigned char>(payload[end]));
      if (escaped + grows > max_escaped) break;
      escaped += grows;
      ++end;
    }
    // Back to the start of the character the cut fell into; a piece keeps at least one
    // character (4 bytes at most, never escaped).
    while (end < payload.size() && end > start && continuation_byte(static_cast<unsigned char>(payload[end]))) {
      --end;
    }
    if (end == start && end < payload.size()) {
      do {
        ++end;
      } while (end < payload.size() && continuation_byte(static_cast<unsigned char>(payload[end])));
    }
    pieces.push_back(payload.substr(start, end - start));
    start = end;
  } while (start < payload.size());
  return pieces;
}

void reset_assembler(ChunkAssembler& assembler) {
  assembler.active = false;
  assembler.slots.clear();
  assembler.slots.shrink_to_fit();
  assembler.received = 0;
  assembler.total = 0;
}

std::optional<std::string> push_chunk(ChunkAssembler& a, std::string_view message) {
  auto chunk = parse_clip_chunk(message);
  if (!chunk) return std::nullopt;
  if (chunk->n > a.limit / 1000 + 2) return std::nullopt;
  if (!a.active || chunk->id != a.id || chunk->n != a.slots.size()) {
    reset_assembler(a);
    a.active = true;
    a.id = chunk->id;
    a.slots.resize(chunk->n);
  }
  a.total += chunk->d.size();
  if (a.total > a.limit + clip_piece_bytes) {
    reset_assembler(a);
    return std::nullopt;
  }
  auto& slot = a.slots[chunk->i];
  if (!slot) {
    slot = std::move(chunk->d);
    ++a.received;
  }
  if (a.received < a.slots.size()) return std::nullopt;

  std::size_t size = 0;
  for (const auto& piece : a.slots) size += piece->size();
  std::optional<std::string> joined;
  if (size <= a.limit) {
    joined.emplace();
    joined->reserve(size);
    for (const auto& piece : a.slots) joined->append(*piece);
  }
  reset_assembler(a);
  return joined;
}

}  // namespace tervol::remote
