#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/turn/channel_data.hpp"
#include "server/turn/stun_integrity.hpp"
#include "server/turn/stun_message.hpp"
#include "server/turn/stun_writer.hpp"

namespace tervol::server::turn {
namespace {

namespace ip = boost::asio::ip;

const TransactionId txn{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Raw bytes of a message, written by hand so malformed ones can be made.
struct Raw {
  std::vector<std::uint8_t> b;

  Raw& header(std::uint16_t type, std::uint32_t cookie = magic_cookie) {
    b = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 0};
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(cookie >> s));
    b.insert(b.end(), txn.begin(), txn.end());
    return *this;
  }
  // An attribute with its declared length and the bytes given (padding is the caller's).
  Raw& attr(std::uint16_t type, std::uint16_t length, std::vector<std::uint8_t> value) {
    b.push_back(static_cast<std::uint8_t>(type >> 8));
    b.push_back(static_cast<std::uint8_t>(type));
    b.push_back(static_cast<std::uint8_t>(length >> 8));
    b.push_back(static_cast<std::uint8_t>(length));
    b.insert(b.end(), value.begin(), value.end());
    return *this;
  }
  Raw& length(std::uint16_t n) {
    b[2] = static_cast<std::uint8_t>(n >> 8);
    b[3] = static_cast<std::uint8_t>(n);
    return *this;
  }
  Raw& fit() { return length(static_cast<std::uint16_t>(b.size() - header_size)); }
  Raw& fingerprint(std::int64_t delta = 0) {
    auto at = b.size();
    attr(attr::fingerprint, 4, {0, 0, 0, 0}).fit();
    auto v = static_cast<std::uint32_t>(fingerprint_of(Bytes(b.data(), at)) + delta);
    write_u32(b.data() + at + 4, v);
    return *this;
  }
  Raw& drop(std::size_t n) {
    b.resize(b.size() - n);
    return *this;
  }
  Bytes bytes() const { return b; }
};

TEST(StunCodec, Crc32AndKey) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32(Bytes(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
  // MD5("1700003600:tervol-link:pass"), computed independently.
  const LongTermKey expected{0x7a, 0xdf, 0xc4, 0x18, 0x9b, 0x34, 0x28, 0x13,
                             0xb0, 0x26, 0xd4, 0x23, 0x48, 0x92, 0xa6, 0xdb};
  EXPECT_EQ(long_term_key("1700003600", "tervol-link", "pass"), expected);
}

TEST(StunCodec, MessageTypes) {
  struct Row {
    std::uint16_t type;
    std::uint16_t method;
    StunClass cls;
  };
  const Row rows[] = {
      {0x0001, method::binding, StunClass::request},      {0x0101, method::binding, StunClass::success},
      {0x0111, method::binding, StunClass::error},        {0x0003, method::allocate, StunClass::request},
      {0x0113, method::allocate, StunClass::error},       {0x0016, method::send, StunClass::indication},
      {0x0017, method::data, StunClass::indication},      {0x0008, method::create_permission, StunClass::request},
      {0x0109, method::channel_bind, StunClass::success}, {0x3EEF, 0x0FFF, StunClass::request},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(message_type(row.method, row.cls), row.type) << std::hex << row.type;
    auto m = parse_stun(Raw().header(row.type).bytes());
    ASSERT_TRUE(m) << std::hex << row.type;
    EXPECT_EQ(m->method, row.method) << std::hex << row.type;
    EXPECT_EQ(m->cls, row.cls) << std::hex << row.type;
    EXPECT_EQ(m->transaction, txn);
  }
}

TEST(StunCodec, ParseTable) {
  const std::vector<std::uint8_t> four{0, 0, 0, 0};
  const std::vector<std::uint8_t> twenty(20, 0);
  struct Row {
    const char* name;
    Raw raw;
    bool ok;
  };
  const Row rows[] = {
      {"empty request", Raw().header(0x0001), true},
      {"attribute with padding", Raw().header(0x0001).attr(attr::username, 5, {'a', 'b', 'c', 'd', 'e', 0, 0, 0}).fit(),
       true},
      {"fingerprint last", Raw().header(0x0001).attr(attr::username, 4, {'a', 'b', 'c', 'd'}).fit().fingerprint(),
       true},
      {"integrity then fingerprint",
       Raw().header(0x0001).attr(attr::message_integrity, 20, twenty).fit().fingerprint(), true},
      {"nineteen bytes", Raw().header(0x0001).drop(1), false},
      {"leading bits set", Raw().header(0xC001), false},
      {"RFC 3489 without cookie", Raw().header(0x0001, 0x01020304), false},
      {"length not a multiple of 4", Raw().header(0x0001).attr(attr::username, 4, {'a', 'b', 'c', 'd'}).length(6),
       false},
      {"length beyond the datagram", Raw().header(0x0001).length(4), false},
      {"datagram beyond the length", Raw().header(0x0001).attr(attr::username, 0, {}), false},
      {"attribute beyond the message", Raw().header(0x0001).attr(attr::username, 8, {'a', 'b', 'c', 'd'}).fit(),
       false},
      {"missing padding", Raw().header(0x0001).attr(attr::username, 5, {'a', 'b', 'c', 'd', 'e'}).fit(), false},
      {"short integrity", Raw().header(0x0001).attr(attr::message_integrity, 16, std::vector<std::uint8_t>(16)).fit(),
       false},
      {"wrong fingerprint", Raw().header(0x0001).fingerprint(1), false},
      {"fingerprint not last", Raw().header(0x0001).fingerprint().attr(attr::username, 0, {}).fit(), false},
      {"long fingerprint", Raw().header(0x0001).attr(attr::fingerprint, 8, {0, 0, 0, 0, 0, 0, 0, 0}).fit(), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_stun(row.raw.bytes()).has_value(), row.ok) << row.name;
  }
}

TEST(StunCodec, AttributesBeforeIntegrityAndUnknownOnes) {
  const std::vector<std::uint8_t> twenty(20, 0);
  auto raw = Raw()
                 .header(0x0003)
                 .attr(0x0003, 4, {0, 0, 0, 0})         // CHANGE-REQUEST: required, not understood
                 .attr(0x8023, 4, {1, 2, 3, 4})         // optional, not understood: ignored
                 .attr(attr::dont_fragment, 0, {})      // required and refused
                 .attr(attr::lifetime, 4, {0, 0, 1, 44})
                 .attr(attr::message_integrity, 20, twenty)
                 .attr(attr::lifetime, 4, {0, 0, 0, 1})  // after the integrity: ignored
                 .fit();
  auto m = parse_stun(raw.bytes());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->has_integrity());
  EXPECT_EQ(m->integrity_offset, 20u + 8 + 8 + 4 + 8);
  ASSERT_EQ(m->unknown_count, 2u);
  EXPECT_EQ(m->unknown_types()[0], 0x0003);
  EXPECT_EQ(m->unknown_types()[1], attr::dont_fragment);
  auto lifetime = m->find(attr::lifetime);
  ASSERT_TRUE(lifetime);
  EXPECT_EQ(decode_u32(lifetime->value), 300u);
  int count = 0;
  m->for_each(attr::lifetime, [&](Bytes) { ++count; });
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(m->find(attr::username));
}

TEST(StunCodec, ManyUnknownAttributesAreCountedButFewKept) {
  Raw raw;
  raw.header(0x0001);
  for (std::uint16_t t = 0x7000; t < 0x700A; ++t) raw.attr(t, 0, {});
  auto m = parse_stun(raw.fit().bytes());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->unknown_count, 10u);
  EXPECT_EQ(m->unknown_types().size(), 8u);
}

TEST(StunCodec, XorAddresses) {
  const Endpoint rows[] = {
      {ip::make_address("192.0.2.1"), 32853},
      {ip::make_address("0.0.0.0"), 0},
      {ip::make_address("255.255.255.255"), 65535},
      {ip::make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853},
      {ip::make_address("::1"), 1},
  };
  for (const auto& endpoint : rows) {
    std::array<std::uint8_t, 20> value{};
    const auto n = write_xor_address(value.data(), endpoint, txn);
    auto decoded = decode_xor_address(Bytes(value.data(), n), txn);
    ASSERT_TRUE(decoded) << endpoint;
    EXPECT_EQ(*decoded, endpoint);
    // The port and the address never travel in clear.
    EXPECT_NE(read_u16(value.data() + 2), endpoint.port()) << endpoint;
  }
  // RFC 5389 §15.2: port 32853 xor 0x2112 and 192.0.2.1 xor the cookie.
  std::array<std::uint8_t, 20> v4{};
  write_xor_address(v4.data(), {ip::make_address("192.0.2.1"), 32853}, txn);
  const std::array<std::uint8_t, 8> expected{0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), v4.begin()));

  struct Bad {
    const char* name;
    std::vector<std::uint8_t> value;
  };
  const Bad bad[] = {
      {"empty", {}},
      {"family 3", {0, 3, 0, 0, 1, 2, 3, 4}},
      {"IPv4 with 20 bytes", std::vector<std::uint8_t>{0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                       16}},
      {"IPv6 with 8 bytes", {0, 2, 0, 0, 1, 2, 3, 4}},
      {"IPv4 short", {0, 1, 0, 0, 1, 2, 3}},
  };
  for (const auto& row : bad) EXPECT_FALSE(decode_xor_address(row.value, txn)) << row.name;
}

TEST(StunCodec, ValueDecoders) {
  const std::vector<std::uint8_t> four{0x40, 0x01, 0, 0};
  EXPECT_EQ(decode_channel_number(four), 0x4001);
  EXPECT_FALSE(decode_channel_number(std::vector<std::uint8_t>{0x40, 0x01}));
  EXPECT_EQ(decode_requested_transport(std::vector<std::uint8_t>{17, 0, 0, 0}), 17);
  EXPECT_FALSE(decode_requested_transport(std::vector<std::uint8_t>{17}));
  EXPECT_EQ(decode_address_family(std::vector<std::uint8_t>{2, 0, 0, 0}), 2);
  EXPECT_FALSE(decode_address_family(std::vector<std::uint8_t>{}));
  EXPECT_FALSE(decode_u32(std::vector<std::uint8_t>{1, 2, 3}));

  struct Row {
    std::vector<std::uint8_t> value;
    int code;  // 0: malformed
  };
  const Row rows[] = {
      {{0, 0, 4, 1, 'U'}, 401}, {{0, 0, 5, 8}, 508},  {{0, 0, 3, 0}, 300}, {{0, 0, 2, 0}, 0},
      {{0, 0, 7, 0}, 0},        {{0, 0, 4, 100}, 0},  {{0, 0, 4}, 0},
  };
  for (const auto& row : rows) {
    auto e = decode_error_code(row.value);
    EXPECT_EQ(e ? e->code : 0, row.code);
  }
}

TEST(StunCodec, WriterRoundTripWithIntegrityAndFingerprint) {
  const LongTermKey key = long_term_key("1700003600", "tervol-link", "pass");
  std::array<std::uint8_t, 256> buffer{};
  StunWriter w(buffer, method::allocate, StunClass::success, txn);
  w.add_xor_address(attr::xor_relayed_address, {ip::make_address("203.0.113.9"), 49152});
  w.add_u32(attr::lifetime, 600);
  w.add_text(attr::realm, "tervol-link");
  w.add_error(438, "Stale Nonce");
  w.add_unknown_attributes(std::vector<std::uint16_t>{0x0003, 0x001A, 0x0018});
  w.add_integrity(key);
  w.add_fingerprint();
  ASSERT_TRUE(w.ok());

  auto m = parse_stun(w.message());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, method::allocate);
  EXPECT_EQ(m->cls, StunClass::success);
  EXPECT_TRUE(m->has_fingerprint);
  EXPECT_TRUE(integrity_matches(*m, key));
  EXPECT_FALSE(integrity_matches(*m, long_term_key("1700003600", "tervol-link", "other")));
  EXPECT_EQ(decode_xor_address(m->find(attr::xor_relayed_address)->value, txn),
            Endpoint(ip::make_address("203.0.113.9"), 49152));
  EXPECT_EQ(as_text(m->find(attr::realm)->value), "tervol-link");
  EXPECT_EQ(decode_error_code(m->find(attr::error_code)->value)->reason, "Stale Nonce");
  auto unknown = m->find(attr::unknown_attributes)->value;
  ASSERT_EQ(unknown.size(), 6u);  // padded to 8 on the wire
  EXPECT_EQ(read_u16(unknown.data() + 4), 0x0018);

  // Any changed byte before the integrity breaks it (the fingerprint is dropped so it cannot tell).
  std::vector<std::uint8_t> tampered(w.message().begin(), w.message().end());
  tampered[25] ^= 1;
  tampered.resize(tampered.size() - 8);
  write_u16(tampered.data() + 2, static_cast<std::uint16_t>(tampered.size() - header_size));
  auto t = parse_stun(tampered);
  ASSERT_TRUE(t);
  EXPECT_FALSE(integrity_matches(*t, key));
}

TEST(StunCodec, WriterRefusesToOverflow) {
  std::array<std::uint8_t, 32> small{};
  StunWriter w(small, method::binding, StunClass::success, txn);
  w.add_u32(attr::lifetime, 1);
  EXPECT_TRUE(w.ok());
  w.add_text(attr::realm, "tervol-link");
  EXPECT_FALSE(w.ok());
  EXPECT_TRUE(w.message().empty());
  std::array<std::uint8_t, 10> tiny{};
  EXPECT_FALSE(StunWriter(tiny, method::binding, StunClass::success, txn).ok());
}

TEST(StunCodec, ChannelDataTable) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int channel;  // -1: malformed
    std::size_t data;
  };
  const Row rows[] = {
      {"exact", {0x40, 0x00, 0x00, 0x03, 'a', 'b', 'c'}, 0x4000, 3},
      {"padded", {0x7F, 0xFF, 0x00, 0x03, 'a', 'b', 'c', 0}, 0x7FFF, 3},
      {"empty data", {0x40, 0x01, 0x00, 0x00}, 0x4001, 0},
      {"three bytes", {0x40, 0x00, 0x00}, -1, 0},
      {"length beyond", {0x40, 0x00, 0x00, 0x05, 'a'}, -1, 0},
      {"four spare bytes", {0x40, 0x00, 0x00, 0x00, 0, 0, 0, 0}, -1, 0},
      {"STUN bits", {0x00, 0x01, 0x00, 0x00}, -1, 0},
      {"reserved bits", {0x80, 0x00, 0x00, 0x00}, -1, 0},
  };
  for (const auto& row : rows) {
    auto cd = parse_channel_data(row.bytes);
    EXPECT_EQ(cd ? cd->channel : -1, row.channel) << row.name;
    if (cd) {
      EXPECT_EQ(cd->data.size(), row.data) << row.name;
    }
  }
  EXPECT_FALSE(valid_channel_number(0x3FFF));
  EXPECT_TRUE(valid_channel_number(0x4000));
  EXPECT_TRUE(valid_channel_number(0x7FFF));
  EXPECT_FALSE(valid_channel_number(0x8000));
}

TEST(StunCodec, PeerDataIsFramedInPlace) {
  const Endpoint peers[] = {{ip::make_address("198.51.100.7"), 5000}, {ip::make_address("2001:db8::7"), 5001}};
  for (const auto& peer : peers) {
    for (std::size_t payload : {0u, 1u, 3u, 4u, 1201u}) {
      std::vector<std::uint8_t> buffer(frame_room + payload + frame_tail, 0xEE);
      for (std::size_t i = 0; i < payload; ++i) buffer[frame_room + i] = static_cast<std::uint8_t>(i);

      auto indication = frame_data_indication(buffer, payload, peer, txn);
      auto m = parse_stun(indication);
      ASSERT_TRUE(m) << peer << " " << payload;
      EXPECT_EQ(m->method, method::data);
      EXPECT_EQ(m->cls, StunClass::indication);
      EXPECT_EQ(decode_xor_address(m->find(attr::xor_peer_address)->value, txn), peer);
      auto data = m->find(attr::data)->value;
      ASSERT_EQ(data.size(), payload);
      EXPECT_EQ(data.data(), buffer.data() + frame_room);  // not copied

      auto channel = parse_channel_data(frame_channel_data(buffer, payload, 0x4abc));
      ASSERT_TRUE(channel);
      EXPECT_EQ(channel->channel, 0x4abc);
      EXPECT_EQ(channel->data.data(), buffer.data() + frame_room);
      EXPECT_EQ(channel->data.size(), payload);
    }
  }
}

}  // namespace
}  // namespace tervol::server::turn
