#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace tervol::core;

std::string hex_of(std::span<const std::uint8_t> bytes) { return hex_lower(bytes); }

TEST(Crypto, Sha256Vectors) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_of(sha256(c.data)), c.hex) << c.data.size();
  }
}

TEST(Crypto, Sha256Incremental) {
  const std::string data(1000000, 'a');
  for (std::size_t piece : {1u, 7u, 64u, 1000u, 65536u}) {
    Sha256 h;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      h.update(std::string_view(data).substr(at, piece));
    }
    EXPECT_EQ(hex_of(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << piece;
  }
}

TEST(Crypto, HmacSha1Vectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_of(hmac_sha1(c.key, c.data)), c.hex) << c.data;
  }
}

TEST(Crypto, TurnRestPassword) {
  // The TURN REST password is Base64 of HMAC-SHA1(secret, user).
  auto mac = hmac_sha1("secret16charslong", "1700000000");
  EXPECT_EQ(base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size())),
            "qUsLf5rpXmarwke2tHopN4uIUhQ=");
}

TEST(Crypto, Base64Vectors) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Crypto, Base64RoundTrip) {
  for (std::size_t n = 0; n < 70; ++n) {
    auto bytes = random_bytes(n);
    std::string data(bytes.begin(), bytes.end());
    EXPECT_EQ(base64_decode(base64_encode(data)), data) << n;
  }
}

TEST(Crypto, Base64Rejects) {
  const char* cases[] = {
      "Zg",        "Zg=",      "Zm9",       "Zg===",    "====",     "Z===",   "Zh==",
      "Zm9=",      "Zm-v",     "Zm_v",      "Zm9v\n",   " Zm9v",    "Zm 9v",  "Zg==Zm9v",
      "Zm=v",      "Zm9vYg=",  "Zm9vYg",    "\xC3\xA9\xC3\xA9",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(base64_decode(c)) << c;
  }
}

TEST(Crypto, HexLower) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(bytes)), "000fa5ff");
  EXPECT_EQ(hex_lower(std::string_view("AZ")), "415a");
  EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(Crypto, RandomCode) {
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    auto code = random_code(6, alphabet);
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << code;
      seen.insert(c);
    }
  }
  // 1200 draws over 32 symbols: every symbol shows up (a miss has probability ~1e-15).
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(random_code(0, alphabet), "");
  EXPECT_EQ(random_code(5, "x"), "xxxxx");
}

TEST(Crypto, RandomBelowAndBytes) {
  for (std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{10},
                              std::uint64_t{900000000}, std::uint64_t{UINT64_MAX}}) {
    for (int i = 0; i < 100; ++i) ASSERT_LT(random_below(bound), bound);
  }
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(33).size(), 33u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(Crypto, ConstantTimeEqual) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},          {"abc", "abc", true},     {"abc", "abd", false},
      {"abc", "ab", false},    {"", "a", false},         {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(Crypto, SipHash24ReferenceVectors) {
  // From the SipHash paper: key 00..0f, message 00..(n-1). Validates the round function.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t n;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tervol::core::detail::siphash(counting_bytes(c.n), k0, k1, 2, 4), c.hash) << c.n;
  }
}

TEST(Crypto, FingerprintIsSipHash13ZeroKey) {
  struct Case {
    std::string data;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"hello world", 0xb1b1f2e707e4ac8aULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
      {std::string(100, '\0'), 0x9abdf4289eea80a4ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint(c.data), c.hash) << c.data.size();
  }
}

TEST(Crypto, FingerprintAgreesWithTheGeneralSipHash) {
  // Every tail length, and a frame-sized message at an odd offset.
  std::string bytes(1 << 20, '\0');
  std::uint64_t state = 88172645463325252ULL;
  for (char& c : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    c = static_cast<char>(state);
  }
  const std::string_view all(bytes);
  for (std::size_t n = 0; n <= 70; ++n) {
    EXPECT_EQ(fingerprint(all.substr(1, n)), tervol::core::detail::siphash(all.substr(1, n), 0, 0, 1, 3)) << n;
  }
  EXPECT_EQ(fingerprint(all.substr(3)), tervol::core::detail::siphash(all.substr(3), 0, 0, 1, 3));
}

TEST(Crypto, FingerprintOfPartsIsFingerprintOfTheirJoin) {
  const std::string bytes = counting_bytes(41);
  // Every way of cutting the message in three, words straddling the cuts included.
  for (std::size_t a = 0; a <= bytes.size(); a += 3) {
    for (std::size_t b = a; b <= bytes.size(); b += 5) {
      const std::string_view all(bytes);
      EXPECT_EQ(fingerprint({all.substr(0, a), all.substr(a, b - a), all.substr(b)}),
                fingerprint(all))
          << a << " " << b;
    }
  }
  EXPECT_EQ(fingerprint({}), fingerprint(""));
}

}  // namespace
