#pragma once
// Hashes, MACs, encodings and the secure random source (OpenSSL underneath).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervol::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

// Incremental SHA-256 (file transfers hash as they go).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  Sha256Digest finish();  // once; the object is spent afterwards

 private:
  void* ctx_;
};

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, std::string_view data);

// Standard Base64 with padding.
std::string base64_encode(std::string_view data);
// Nothing when the text is not standard padded Base64.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Bytes from the operating system's secure random source. Aborts if the source fails:
// no password or token may ever come from anything weaker.
void random_fill(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);
// Uniform over [0, bound) by rejection sampling; bound > 0.
std::uint64_t random_below(std::uint64_t bound);
// `length` characters drawn uniformly from `alphabet`.
std::string random_code(std::size_t length, std::string_view alphabet);

// Compares without an early exit; different lengths compare unequal (the length is not secret).
bool constant_time_equal(std::string_view a, std::string_view b);

// SipHash-1-3 with both keys zero: the fingerprint of frames and clipboard contents.
std::uint64_t fingerprint(std::string_view data);
// The same over the parts joined, without joining them.
std::uint64_t fingerprint(std::initializer_list<std::string_view> parts);

namespace detail {
// SipHash with any key and round counts; `fingerprint` is siphash(data, 0, 0, 1, 3).
std::uint64_t siphash(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c_rounds,
                      int d_rounds);
std::uint64_t siphash(std::initializer_list<std::string_view> parts, std::uint64_t k0,
                      std::uint64_t k1, int c_rounds, int d_rounds);
}  // namespace detail

}  // namespace tervol::core
