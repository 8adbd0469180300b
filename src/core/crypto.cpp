#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tervol::core {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

EVP_MD_CTX* md_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m;
  std::memcpy(&m, p, sizeof m);
  if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
  return m;
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(md_ctx(ctx_), EVP_sha256(), nullptr) != 1) {
    crypto_failure("SHA-256 init");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(md_ctx(ctx_)); }

void Sha256::update(std::string_view data) {
  if (EVP_DigestUpdate(md_ctx(ctx_), data.data(), data.size()) != 1) crypto_failure("SHA-256");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md_ctx(ctx_), out.data(), &len) != 1 || len != out.size()) {
    crypto_failure("SHA-256 final");
  }
  return out;
}

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    crypto_failure("HMAC-SHA1");
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                            (static_cast<unsigned char>(data[i + 1]) << 8) |
                            static_cast<unsigned char>(data[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k < 4 - pad) {
        v = base64_value(static_cast<unsigned char>(text[i + k]));
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Canonical form only: the bits below the last encoded byte must be zero.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

void random_fill(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length: fill in chunks.
  constexpr std::size_t chunk_bytes = 1 << 20;
  for (std::size_t at = 0; at < out.size(); at += chunk_bytes) {
    const std::size_t n = std::min(chunk_bytes, out.size() - at);
    if (RAND_bytes(out.data() + at, static_cast<int>(n)) != 1) crypto_failure("secure random");
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  random_fill(out);
  return out;
}

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) crypto_failure("random_below(0)");
  // Reject the top partial block so every residue is equally likely.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  for (;;) {
    std::uint64_t v = 0;
    random_fill(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
    if (v <= limit) return v % bound;
  }
}

std::string random_code(std::size_t length, std::string_view alphabet) {
  if (alphabet.empty()) crypto_failure("random_code with an empty alphabet");
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[random_below(alphabet.size())]);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::uint64_t fingerprint(std::string_view data) { return detail::siphash(data, 0, 0, 1, 3); }

std::uint64_t fingerprint(std::initializer_list<std::string_view> parts) {
  return detail::siphash(parts, 0, 0, 1, 3);
}

namespace detail {

std::uint64_t siphash(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c_rounds,
                      int d_rounds) {
  return siphash({data}, k0, k1, c_rounds, d_rounds);
}

std::uint64_t siphash(std::initializer_list<std::string_view> parts, std::uint64_t k0,
                      std::uint64_t k1, int c_rounds, int d_rounds) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto absorb = [&](std::uint64_t m) {
    v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  // The parts are hashed as one message: a word may straddle two parts.
  std::uint64_t word = 0;
  std::size_t held = 0;  // bytes of `word` filled
  std::uint64_t total = 0;
  for (std::string_view part : parts) {
    const auto* p = reinterpret_cast<const unsigned char*>(part.data());
    const std::size_t n = part.size();
    total += n;
    std::size_t i = 0;
    while (held != 0 && i < n) {
      word |= static_cast<std::uint64_t>(p[i++]) << (8 * held);
      if (++held == 8) {
        absorb(word);
        word = 0;
        held = 0;
      }
    }
    // Whole words loaded at once: a changed frame's fingerprint runs over megabytes.
    for (; i + 8 <= n; i += 8) absorb(load_le64(p + i));
    for (; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * held++);
  }
  absorb(word | (total & 0xFF) << 56);
  v2 ^= 0xFF;
  for (int r = 0; r < d_rounds; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace detail

}  // namespace tervol::core
