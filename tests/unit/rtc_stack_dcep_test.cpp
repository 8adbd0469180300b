// Data channel establishment messages of the own WebRTC stack: OPEN and ACK both ways, strict
// lengths, and the stream ids each DTLS role may open.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/rtc_stack/dcep.hpp"

namespace tervol::rtc_stack {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// An OPEN for a reliable ordered channel "file" with protocol "x", written out by hand.
const ByteVector file_open = {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01,
                              'f',  'i',  'l',  'e',  'x'};

TEST(RtcStackDcep, OpenDecodesToItsFields) {
  const auto message = decode_dcep(file_open);
  ASSERT_TRUE(message.ok()) << message.error().text();
  const auto* open = std::get_if<DcepOpen>(&*message);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->channel_type, DcepChannelType::reliable);
  EXPECT_EQ(open->priority, 256);
  EXPECT_EQ(open->reliability, 0u);
  EXPECT_EQ(open->label, "file");
  EXPECT_EQ(open->protocol, "x");
}

TEST(RtcStackDcep, OpenAndAckSurviveEncodingAndDecoding) {
  const DcepOpen opens[] = {
      {DcepChannelType::reliable, 0, 0, "video", ""},
      {DcepChannelType::reliable_unordered, 512, 0, "input", "json"},
      {DcepChannelType::partial_reliable_rexmit, 1, 3, "", ""},
      {DcepChannelType::partial_reliable_timed_unordered, 0xFFFF, 0xFFFF'FFFFu, std::string(0xFFFF, 'l'),
       std::string(0xFFFF, 'p')},
  };
  for (const auto& open : opens) {
    const auto bytes = encode_dcep_open(open);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(bytes->size(), dcep_open_header_bytes + open.label.size() + open.protocol.size());
    const auto back = decode_dcep(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, DcepMessage{open});
  }
  const auto ack = decode_dcep(encode_dcep_ack());
  ASSERT_TRUE(ack.ok()) << ack.error().text();
  EXPECT_TRUE(std::holds_alternative<DcepAck>(*ack));
  EXPECT_EQ(encode_dcep_ack(), ByteVector{0x02});
}

TEST(RtcStackDcep, EncodingRefusesLabelsAndProtocolsPastTheirLengthField) {
  EXPECT_FALSE(encode_dcep_open({DcepChannelType::reliable, 0, 0, std::string(0x10000, 'l'), ""}).ok());
  EXPECT_FALSE(encode_dcep_open({DcepChannelType::reliable, 0, 0, "", std::string(0x10000, 'p')}).ok());
}

TEST(RtcStackDcep, RefusesMalformedMessages) {
  auto with = [](ByteVector bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  ByteVector one_more = file_open;
  one_more.push_back('!');
  const struct {
    const char* name;
    ByteVector bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "vacío"},
      {"unknown message type", {0x04}, "tipo desconocido"},
      {"ack with a payload", {0x02, 0x00}, "bytes de más"},
      {"open shorter than its header", ByteVector(file_open.begin(), file_open.begin() + 11), "demasiado corto"},
      {"open of type only", {0x03}, "demasiado corto"},
      {"unknown channel type", with(file_open, 1, 0x03), "tipo de canal desconocido"},
      {"label length overruns", with(file_open, 9, 0x05), "no cuadran"},
      {"protocol length overruns", with(file_open, 11, 0x02), "no cuadran"},
      {"label length short by one", with(file_open, 9, 0x03), "no cuadran"},
      {"a byte after the protocol", one_more, "no cuadran"},
      {"a byte missing", ByteVector(file_open.begin(), file_open.end() - 1), "no cuadran"},
      {"lengths at their largest", with(with(with(with(file_open, 8, 0xFF), 9, 0xFF), 10, 0xFF), 11, 0xFF),
       "no cuadran"},
  };
  for (const auto& c : cases) {
    const auto message = decode_dcep(c.bytes);
    ASSERT_FALSE(message.ok()) << c.name;
    EXPECT_EQ(message.error().text().rfind("mensaje DCEP ", 0), 0u) << c.name;
    EXPECT_NE(message.error().text().find(c.reason), std::string::npos) << c.name << ": " << message.error().text();
  }
}

TEST(RtcStackDcep, ChannelTypesSayOrderAndReliability) {
  EXPECT_TRUE(is_ordered(DcepChannelType::reliable));
  EXPECT_TRUE(is_reliable(DcepChannelType::reliable));
  EXPECT_FALSE(is_ordered(DcepChannelType::reliable_unordered));
  EXPECT_TRUE(is_reliable(DcepChannelType::reliable_unordered));
  EXPECT_FALSE(is_reliable(DcepChannelType::partial_reliable_rexmit));
  EXPECT_FALSE(is_ordered(DcepChannelType::partial_reliable_timed_unordered));
}

TEST(RtcStackDcep, PayloadProtocolIdentifiers) {
  EXPECT_EQ(static_cast<std::uint32_t>(Ppid::dcep), 50u);
  EXPECT_EQ(static_cast<std::uint32_t>(Ppid::string), 51u);
  EXPECT_EQ(static_cast<std::uint32_t>(Ppid::binary), 53u);
  EXPECT_EQ(static_cast<std::uint32_t>(Ppid::string_empty), 56u);
  EXPECT_EQ(static_cast<std::uint32_t>(Ppid::binary_empty), 57u);
}

TEST(RtcStackDcep, DtlsClientOpensEvenStreamsAndServerOddOnes) {
  EXPECT_EQ(first_stream_id(true), 0);
  EXPECT_EQ(first_stream_id(false), 1);
  EXPECT_TRUE(stream_id_is_ours(0, true));
  EXPECT_TRUE(stream_id_is_ours(65534, true));
  EXPECT_FALSE(stream_id_is_ours(1, true));
  EXPECT_TRUE(stream_id_is_ours(1, false));
  EXPECT_FALSE(stream_id_is_ours(2, false));
  EXPECT_FALSE(stream_id_is_ours(65535, false));
}

}  // namespace
}  // namespace tervol::rtc_stack
