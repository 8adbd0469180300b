#include "admin/password_hash.hpp"

#include <argon2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/crypto.hpp"

namespace tervol::admin {

namespace {

constexpr std::size_t salt_bytes = 16;
constexpr std::size_t output_bytes = 32;

std::string base64_unpadded(std::string_view bytes) {
  std::string text = core::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  padded.append((4 - text.size() % 4) % 4, '=');
  auto bytes = core::base64_decode(padded);
  // Only the canonical text of those bytes (no stray low bits in the last character).
  if (!bytes || base64_unpadded(*bytes) != text) return std::nullopt;
  return bytes;
}

// Decimal without a sign or leading zeros, at most 4294967295.
std::optional<std::uint32_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// "name=value" with the expected name.
std::optional<std::uint32_t> parameter(std::string_view piece, std::string_view name) {
  if (!piece.starts_with(name) || piece.substr(name.size(), 1) != "=") return std::nullopt;
  return decimal(piece.substr(name.size() + 1));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

argon2_type library_type(Argon2Type type) {
  switch (type) {
    case Argon2Type::d:
      return Argon2_d;
    case Argon2Type::i:
      return Argon2_i;
    case Argon2Type::id:
      break;
  }
  return Argon2_id;
}

// Argon2 of the password with the given parameters; nothing when the library refuses them.
std::optional<std::string> compute(std::string_view password, const PhcHash& p, std::size_t out_len) {
  std::vector<std::uint8_t> pwd(password.begin(), password.end());
  std::vector<std::uint8_t> salt(p.salt.begin(), p.salt.end());
  std::string out(out_len, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
  ctx.outlen = static_cast<std::uint32_t>(out_len);
  ctx.pwd = pwd.empty() ? nullptr : pwd.data();
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = p.passes;
  ctx.m_cost = p.memory_kib;
  ctx.lanes = p.lanes;
  // The lanes are computed one after the other on the request's own thread: no thread is spawned.
  ctx.threads = 1;
  ctx.version = p.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, library_type(p.type)) != ARGON2_OK) return std::nullopt;
  return out;
}

}  // namespace

std::optional<PhcHash> parse_phc(std::string_view text) {
  auto parts = split(text, '$');
  // "", type, [version,] parameters, salt, hash
  if (parts.size() != 5 && parts.size() != 6) return std::nullopt;
  if (!parts[0].empty()) return std::nullopt;
  PhcHash phc;
  if (parts[1] == "argon2id") {
    phc.type = Argon2Type::id;
  } else if (parts[1] == "argon2i") {
    phc.type = Argon2Type::i;
  } else if (parts[1] == "argon2d") {
    phc.type = Argon2Type::d;
  } else {
    return std::nullopt;
  }
  std::size_t next = 2;
  phc.version = ARGON2_VERSION_10;
  if (parts.size() == 6) {
    auto version = parameter(parts[next++], "v");
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    phc.version = *version;
  }
  auto costs = split(parts[next++], ',');
  if (costs.size() != 3) return std::nullopt;
  auto m = parameter(costs[0], "m");
  auto t = parameter(costs[1], "t");
  auto p = parameter(costs[2], "p");
  if (!m || !t || !p) return std::nullopt;
  if (*t < 1 || *t > max_verify_passes || *p < 1 || *p > max_verify_lanes) return std::nullopt;
  if (*m < 8 * *p || *m > max_verify_memory_kib) return std::nullopt;
  phc.memory_kib = *m;
  phc.passes = *t;
  phc.lanes = *p;
  auto salt = decode_base64_unpadded(parts[next++]);
  auto hash = decode_base64_unpadded(parts[next]);
  if (!salt || !hash) return std::nullopt;
  if (salt->size() < ARGON2_MIN_SALT_LENGTH || salt->size() > 64) return std::nullopt;
  if (hash->size() < ARGON2_MIN_OUTLEN || hash->size() > 64) return std::nullopt;
  phc.salt = std::move(*salt);
  phc.hash = std::move(*hash);
  return phc;
}

std::string hash_password(std::string_view password) {
  std::array<std::uint8_t, salt_bytes> salt{};
  core::random_fill(salt);
  PhcHash p;
  p.memory_kib = hash_memory_kib;
  p.passes = hash_passes;
  p.lanes = hash_lanes;
  p.salt.assign(reinterpret_cast<const char*>(salt.data()), salt.size());
  auto hash = compute(password, p, output_bytes);
  if (!hash) {
    // Only an allocation of 19 MiB can fail here; no account may get a hash that is not one.
    std::fprintf(stderr, "fatal: Argon2 failed\n");
    std::abort();
  }
  return "$argon2id$v=19$m=" + std::to_string(hash_memory_kib) + ",t=" + std::to_string(hash_passes) +
         ",p=" + std::to_string(hash_lanes) + "$" + base64_unpadded(p.salt) + "$" + base64_unpadded(*hash);
}

bool verify_password(std::string_view password, std::string_view stored) {
  auto phc = parse_phc(stored);
  if (!phc) return false;
  auto computed = compute(password, *phc, phc->hash.size());
  return computed && core::constant_time_equal(*computed, phc->hash);
}

}  // namespace tervol::admin
