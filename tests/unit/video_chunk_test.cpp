#include "remote/video/video_chunk.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tervol::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes jpeg_of(std::size_t size) {
  Bytes b(size);
  std::iota(b.begin(), b.end(), std::uint8_t{7});
  return b;
}

Bytes chunk(std::uint32_t frame, std::uint16_t index, std::uint16_t count, Bytes data = {1, 2, 3}) {
  Bytes m(8 + data.size());
  const std::uint8_t header[8] = {std::uint8_t(frame >> 24), std::uint8_t(frame >> 16), std::uint8_t(frame >> 8),
                                  std::uint8_t(frame),       std::uint8_t(index >> 8),  std::uint8_t(index),
                                  std::uint8_t(count >> 8),  std::uint8_t(count)};
  std::copy(std::begin(header), std::end(header), m.begin());
  std::copy(data.begin(), data.end(), m.begin() + 8);
  return m;
}

TEST(ChunkFrame, Sizes) {
  struct Row {
    std::size_t jpeg;
    std::vector<std::size_t> data_sizes;
  };
  const Row rows[] = {
      {1, {1}},
      {16000, {16000}},
      {16001, {16000, 1}},
      {40000, {16000, 16000, 8000}},
      {0, {}},
      {4096 * 16000, std::vector<std::size_t>(4096, 16000)},
      {4096 * 16000 + 1, {}},
  };
  for (const auto& row : rows) {
    const auto chunks = chunk_frame(0x01020304, jpeg_of(row.jpeg));
    ASSERT_EQ(chunks.size(), row.data_sizes.size()) << row.jpeg;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ASSERT_EQ(chunks[i].size(), 8 + row.data_sizes[i]);
      EXPECT_EQ(Bytes(chunks[i].begin(), chunks[i].begin() + 8),
                Bytes({1, 2, 3, 4, std::uint8_t(i >> 8), std::uint8_t(i), std::uint8_t(chunks.size() >> 8),
                       std::uint8_t(chunks.size())}));
    }
  }
}

TEST(ChunkFrame, RoundTripInAnyOrder) {
  const Bytes jpeg = jpeg_of(40000);
  auto chunks = chunk_frame(5, jpeg);
  FrameAssembler assembler;
  EXPECT_FALSE(reassemble_chunk(assembler, chunks[2]));
  EXPECT_FALSE(reassemble_chunk(assembler, chunks[0]));
  auto out = reassemble_chunk(assembler, chunks[1]);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, jpeg);
}

// Each row feeds its messages in order and records which ones gave a frame.
TEST(ReassembleChunk, Table) {
  struct Row {
    const char* what;
    std::vector<Bytes> messages;
    std::vector<std::optional<Bytes>> results;
  };
  const Row rows[] = {
      {"7 bytes", {Bytes(7, 0)}, {std::nullopt}},
      {"single chunk", {chunk(0, 0, 1, {9, 8})}, {Bytes{9, 8}}},
      {"header only fills its slot with nothing", {chunk(0, 0, 2, {}), chunk(0, 1, 2, {5})}, {std::nullopt, Bytes{5}}},
      {"index equal to count", {chunk(0, 3, 3)}, {std::nullopt}},
      {"count zero", {chunk(0, 0, 0)}, {std::nullopt}},
      {"count over 4096", {chunk(0, 0, 5000)}, {std::nullopt}},
      {"count of 4096 is accepted", {chunk(0, 0, 4096)}, {std::nullopt}},
      {"oversize chunk", {chunk(0, 0, 1, Bytes(16001, 1))}, {std::nullopt}},
      {"16000 data bytes is the most", {chunk(0, 0, 1, Bytes(16000, 1))}, {Bytes(16000, 1)}},
      {"short chunks in any order close their gaps",
       {chunk(4, 2, 3, {7}), chunk(4, 0, 3, {1, 2}), chunk(4, 1, 3, {})},
       {std::nullopt, std::nullopt, Bytes{1, 2, 7}}},
      {"duplicate does not complete twice",
       {chunk(1, 0, 2, {1}), chunk(1, 0, 2, {2}), chunk(1, 1, 2, {3}), chunk(1, 1, 2, {4})},
       {std::nullopt, std::nullopt, Bytes{1, 3}, std::nullopt}},
      {"late chunk of a completed frame", {chunk(1, 0, 1, {1}), chunk(1, 0, 1, {1})}, {Bytes{1}, std::nullopt}},
      {"count disagrees with the first chunk", {chunk(2, 0, 2, {1}), chunk(2, 1, 3, {2}), chunk(2, 1, 2, {3})},
       {std::nullopt, std::nullopt, Bytes{1, 3}}},
      {"older frame ignored while a newer one assembles",
       {chunk(11, 0, 2, {1}), chunk(10, 0, 1, {9}), chunk(11, 1, 2, {2})}, {std::nullopt, std::nullopt, Bytes{1, 2}}},
      {"newer frame discards the partial one",
       {chunk(11, 0, 2, {1}), chunk(12, 0, 2, {5}), chunk(11, 1, 2, {2}), chunk(12, 1, 2, {6})},
       {std::nullopt, std::nullopt, std::nullopt, Bytes{5, 6}}},
      {"numbering wraps", {chunk(4294967295u, 0, 1, {1}), chunk(0, 0, 1, {2}), chunk(4294967295u, 0, 1, {3})},
       {Bytes{1}, Bytes{2}, std::nullopt}},
  };
  for (const auto& row : rows) {
    FrameAssembler assembler;
    ASSERT_EQ(row.messages.size(), row.results.size()) << row.what;
    for (std::size_t i = 0; i < row.messages.size(); ++i) {
      EXPECT_EQ(reassemble_chunk(assembler, row.messages[i]), row.results[i]) << row.what << ", message " << i;
    }
  }
}

// A peer's count and index are claims: what the assembler holds follows the bytes that arrived,
// also for chunks claiming the far end of a 4096-chunk frame.
TEST(ReassembleChunk, MemoryFollowsTheDataReceived) {
  FrameAssembler assembler;
  for (std::uint16_t index = 4095; index > 4095 - 100; --index) {
    EXPECT_FALSE(reassemble_chunk(assembler, chunk(3, index, 4096, {}))) << index;
  }
  EXPECT_FALSE(reassemble_chunk(assembler, chunk(3, 7, 4096, Bytes(16000, 1))));
  EXPECT_LE(assembler.jpeg.capacity(), std::size_t{64} * 16000);
  EXPECT_EQ(assembler.received, 101u);
}

}  // namespace
}  // namespace tervol::remote
