#include "remote/clipboard/clip_chunk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "rtc/data_channel.hpp"

namespace tervol::remote {
namespace {

constexpr std::size_t BUDGET = rtc::max_message_size - 256;

std::string piece(std::uint64_t id, std::uint64_t i, std::uint64_t n, const std::string& d) {
  return clip_chunk_text(ClipChunk{id, i, n, d});
}

std::vector<std::size_t> sizes_of(const std::vector<std::string_view>& pieces) {
  std::vector<std::size_t> sizes;
  for (auto p : pieces) sizes.push_back(p.size());
  return sizes;
}

TEST(ClipChunk, TextHasItsKeysInByteOrder) {
  EXPECT_EQ(piece(7, 1, 3, "a\"ñ"), R"({"d":"a\"ñ","i":1,"id":7,"n":3})");
}

TEST(ClipChunk, Parse) {
  struct Row {
    std::string text;
    std::optional<ClipChunk> expected;
  };
  const Row rows[] = {
      {R"({"d":"ab","i":0,"id":1,"n":1})", ClipChunk{1, 0, 1, "ab"}},
      {R"({"n":3,"id":9,"i":2,"d":""})", ClipChunk{9, 2, 3, ""}},
      {R"({"d":"x","i":0,"id":0,"n":1,"extra":true})", ClipChunk{0, 0, 1, "x"}},
      {R"({"d":"x","i":3,"id":1,"n":3})", std::nullopt},   // index out of range
      {R"({"d":"x","i":0,"id":1,"n":0})", std::nullopt},   // no pieces
      {R"({"d":5,"i":0,"id":1,"n":1})", std::nullopt},     // not a string
      {R"({"d":"x","i":-1,"id":1,"n":1})", std::nullopt},  // negative
      {R"({"d":"x","i":0,"id":-1,"n":1})", std::nullopt},
      {R"({"d":"x","i":0.0,"id":1,"n":1})", std::nullopt},  // not an integer
      {R"({"d":"x","i":"0","id":1,"n":1})", std::nullopt},
      {R"({"d":"x","id":1,"n":1})", std::nullopt},  // missing
      {R"({"d":"x","i":0,"n":1})", std::nullopt},
      {R"({"d":"x","i":0,"id":1})", std::nullopt},
      {R"({"i":0,"id":1,"n":1})", std::nullopt},
      {R"({"d":"x","i":0,"id":1,"n":18446744073709551616})", std::nullopt},  // beyond 64 bits
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_clip_chunk(row.text), row.expected) << row.text;
}

TEST(ClipChunk, SplitSizes) {
  const std::string two = "\xC3\xB1";          // ñ
  const std::string three = "\xE2\x82\xAC";    // €
  const std::string four = "\xF0\x9F\x98\x80";  // 😀
  struct Row {
    const char* name;
    std::string payload;
    std::vector<std::size_t> sizes;
  };
  const Row rows[] = {
      {"25,000 ASCII bytes", std::string(25000, 'a'), {12000, 12000, 1000}},
      {"exactly one piece", std::string(12000, 'a'), {12000}},
      {"one byte more", std::string(12001, 'a'), {12000, 1}},
      {"a two-byte character on bytes 12000 and 12001", std::string(11999, 'a') + two + "b", {11999, 3}},
      {"a two-byte character ending at the cut", std::string(11998, 'a') + two + "b", {12000, 1}},
      {"a three-byte character across the cut", std::string(11998, 'a') + three, {11998, 3}},
      {"a four-byte character across the cut", std::string(11997, 'a') + four + "z", {11997, 5}},
      {"multi-byte text throughout", [&] {
         std::string s = "a";
         for (int i = 0; i < 7000; ++i) s += two;
         return s;
       }(), {11999, 2002}},
      {"empty", "", {0}},
      {"control characters grow sixfold when escaped", std::string(20000, '\x01'), {10880, 9120}},
  };
  for (const auto& row : rows) {
    const auto pieces = split_pieces(row.payload, BUDGET);
    EXPECT_EQ(sizes_of(pieces), row.sizes) << row.name;
    std::string joined;
    for (auto p : pieces) {
      EXPECT_TRUE(core::valid_utf8(p)) << row.name;
      joined += p;
    }
    EXPECT_EQ(joined, row.payload) << row.name;
  }
}

TEST(ClipChunk, EveryPieceOfAnEscapedTextFitsOneMessage) {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += (i % 3 == 0) ? '\x02' : (i % 3 == 1) ? '"' : 'x';
  const auto pieces = split_pieces(text, BUDGET);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(piece(1'000'000, i, pieces.size(), std::string(pieces[i])).size(), rtc::max_message_size);
  }
}

// The assembler's table: messages in, what each gives, the state after.
struct Step {
  std::string message;
  std::optional<std::string> gives;
};

struct AssemblerRow {
  const char* name;
  std::uint64_t limit;
  std::vector<Step> steps;
  bool active_after;
  std::uint64_t total_after;
};

TEST(ClipChunk, AssemblerTable) {
  const std::string big(12000, 'x');
  const AssemblerRow rows[] = {
      {"one piece", 1'048'576, {{piece(1, 0, 1, "hola"), "hola"}}, false, 0},
      {"pieces in any order",
       1'048'576,
       {{piece(4, 2, 3, "c"), {}}, {piece(4, 0, 3, "a"), {}}, {piece(4, 1, 3, "b"), "abc"}},
       false,
       0},
      {"a piece out of range changes nothing",
       1'048'576,
       {{piece(1, 0, 3, "a"), {}}, {R"({"d":"x","i":3,"id":1,"n":3})", {}}, {piece(1, 1, 3, "b"), {}},
        {piece(1, 2, 3, "c"), "abc"}},
       false,
       0},
      {"a malformed piece changes nothing",
       1'048'576,
       {{piece(1, 0, 2, "a"), {}}, {R"({"d":5,"i":1,"id":1,"n":2})", {}}, {"nonsense", {}}},
       true,
       1},
      {"too many pieces announced on clip: ignored, the transfer goes on",
       1'048'576,
       {{piece(2, 0, 2, "a"), {}}, {piece(2, 0, 1051, "z"), {}}, {piece(2, 1, 2, "b"), "ab"}},
       false,
       0},
      {"the most pieces allowed on clip", 1'048'576, {{piece(3, 0, 1050, "a"), {}}}, true, 1},
      {"another transfer discards an unfinished one",
       1'048'576,
       {{piece(7, 0, 3, "a"), {}}, {piece(7, 2, 3, "c"), {}}, {piece(8, 0, 3, "x"), {}},
        {piece(7, 1, 3, "b"), {}}},
       true,
       1},
      {"interleaved transfers never complete",
       1'048'576,
       {{piece(1, 0, 2, "a"), {}}, {piece(2, 0, 2, "b"), {}}, {piece(1, 1, 2, "c"), {}},
        {piece(2, 1, 2, "d"), {}}},
       true,
       1},
      {"the same id with another piece count starts over",
       1'048'576,
       {{piece(5, 0, 2, "a"), {}}, {piece(5, 1, 3, "b"), {}}, {piece(5, 0, 3, "c"), {}},
        {piece(5, 2, 3, "d"), "cbd"}},
       false,
       0},
      {"a duplicate counts once for completion and twice for the total",
       1'048'576,
       {{piece(6, 0, 3, "aa"), {}}, {piece(6, 0, 3, "zz"), {}}},
       true,
       4},
      {"a duplicate does not replace the first copy",
       1'048'576,
       {{piece(6, 0, 2, "aa"), {}}, {piece(6, 0, 2, "zz"), {}}, {piece(6, 1, 2, "b"), "aab"}},
       false,
       0},
      {"a total over limit + 12000 discards the transfer",
       10'000,
       {{piece(1, 0, 12, big), {}}, {piece(1, 0, 12, big), {}}, {piece(1, 1, 12, "x"), {}}},
       true,
       1},
      {"a joined payload over the limit gives nothing",
       10'000,
       {{piece(1, 0, 2, std::string(6000, 'a')), {}}, {piece(1, 1, 2, std::string(4001, 'b')), {}}},
       false,
       0},
      {"a joined payload at the limit is given",
       10'000,
       {{piece(1, 0, 2, std::string(6000, 'a')), {}},
        {piece(1, 1, 2, std::string(4000, 'b')), std::string(6000, 'a') + std::string(4000, 'b')}},
       false,
       0},
  };
  for (const auto& row : rows) {
    ChunkAssembler assembler(row.limit);
    for (std::size_t s = 0; s < row.steps.size(); ++s) {
      EXPECT_EQ(push_chunk(assembler, row.steps[s].message), row.steps[s].gives) << row.name << ", step " << s;
    }
    EXPECT_EQ(assembler.active, row.active_after) << row.name;
    EXPECT_EQ(assembler.total, row.total_after) << row.name;
  }
}

TEST(ClipChunk, ImageChannelPieceLimit) {
  ChunkAssembler assembler(clip_image_limit);
  EXPECT_FALSE(push_chunk(assembler, piece(1, 0, 27965, "A")));
  EXPECT_FALSE(assembler.active);
  EXPECT_FALSE(push_chunk(assembler, piece(1, 0, 27964, "A")));
  EXPECT_TRUE(assembler.active);
  EXPECT_EQ(assembler.slots.size(), 27964u);
}

TEST(ClipChunk, SplitThenJoinRoundTrip) {
  std::string text;
  for (int i = 0; text.size() < clip_text_limit - 8; ++i) text += (i % 7 == 0) ? "\xE6\x97\xA5" : "ab\n";
  const auto pieces = split_pieces(text, BUDGET);
  ChunkAssembler assembler(clip_text_limit);
  std::optional<std::string> joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    joined = push_chunk(assembler, piece(3, i, pieces.size(), std::string(pieces[i])));
    if (i + 1 < pieces.size()) {
      ASSERT_FALSE(joined);
    }
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace tervol::remote
