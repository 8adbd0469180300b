#pragma once
// The DTLS certificate of this process and the SHA-256 fingerprints the SDP carries
// (`a=fingerprint:sha-256 AB:CD:…`, RFC 8122). Peers authenticate each other by those
// fingerprints, not by a chain, so the certificate is self-signed and one per process serves
// every connection.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tervol::rtc_stack {

using Fingerprint = std::array<std::uint8_t, 32>;

// An ECDSA P-256 key and its self-signed certificate. Immutable once made, so it is shared
// between threads freely.
class Certificate {
 public:
  // The process's certificate, made on the first call (from any thread) and kept until exit.
  [[nodiscard]] static core::Result<std::shared_ptr<const Certificate>> local();
  // A new certificate of its own (tests, or a peer that must not share one).
  [[nodiscard]] static core::Result<std::shared_ptr<const Certificate>> generate();

  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  [[nodiscard]] const Fingerprint& fingerprint() const { return fingerprint_; }
  // For the SSL objects, which take their own references.
  [[nodiscard]] X509* x509() const { return x509_; }
  [[nodiscard]] EVP_PKEY* key() const { return key_; }

 private:
  Certificate(X509* x509, EVP_PKEY* key, const Fingerprint& fingerprint)
      : x509_(x509), key_(key), fingerprint_(fingerprint) {}

  X509* x509_;
  EVP_PKEY* key_;
  Fingerprint fingerprint_;
};

// SHA-256 of a certificate's DER form; nothing when OpenSSL cannot encode it.
[[nodiscard]] core::Result<Fingerprint> certificate_fingerprint(X509* certificate);

// The SDP text form: upper-case hexadecimal pairs joined by colons.
[[nodiscard]] std::string fingerprint_text(const Fingerprint& fingerprint);

// Reads an `a=fingerprint` value, "sha-256 AB:CD:…" (the algorithm in any case, the
// hexadecimal digits too). Any other hash algorithm is refused.
[[nodiscard]] core::Result<Fingerprint> parse_fingerprint(std::string_view value);

}  // namespace tervol::rtc_stack
