#include "server/turn/stun_integrity.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/crypto.hpp"

namespace tervol::server::turn {

namespace {

[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "fatal: %s failed\n", what);
  std::abort();
}

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto crc_lookup = crc_table();

// HMAC-SHA1 over two pieces, so the header with its adjusted length needs no copy of the message.
IntegrityValue hmac_sha1_two(const LongTermKey& key, Bytes first, Bytes second) {
  static EVP_MAC* const mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) crypto_failure("HMAC fetch");
    return m;
  }();
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  IntegrityValue out{};
  std::size_t len = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), first.data(), first.size()) != 1 ||
      EVP_MAC_update(ctx.get(), second.data(), second.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
    crypto_failure("HMAC-SHA1");
  }
  return out;
}

}  // namespace

LongTermKey long_term_key(std::string_view user, std::string_view realm, std::string_view password) {
  std::string text;
  text.reserve(user.size() + realm.size() + password.size() + 2);
  text.append(user).append(":").append(realm).append(":").append(password);
  LongTermKey key{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), key.data(), &len, EVP_md5(), nullptr) != 1 || len != key.size()) {
    crypto_failure("MD5");
  }
  return key;
}

std::uint32_t crc32(Bytes data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = crc_lookup[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

IntegrityValue integrity_of(Bytes prefix, std::uint16_t length_field, const LongTermKey& key) {
  std::array<std::uint8_t, header_size> header{};
  std::copy_n(prefix.data(), header.size(), header.begin());
  header[2] = static_cast<std::uint8_t>(length_field >> 8);
  header[3] = static_cast<std::uint8_t>(length_field);
  return hmac_sha1_two(key, header, prefix.subspan(header_size));
}

bool integrity_matches(const StunMessage& message, const LongTermKey& key) {
  if (!message.has_integrity()) return false;
  const std::size_t at = message.integrity_offset;
  const auto length_field = static_cast<std::uint16_t>(at + 4 + 20 - header_size);
  const auto expected = integrity_of(message.bytes.first(at), length_field, key);
  const auto given = message.bytes.subspan(at + 4, 20);
  return core::constant_time_equal(std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()),
                                   as_text(given));
}

}  // namespace tervol::server::turn
