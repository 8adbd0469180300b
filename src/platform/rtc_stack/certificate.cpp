#include "platform/rtc_stack/certificate.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "platform/rtc_stack/openssl_handles.hpp"

namespace tervol::rtc_stack {

namespace certificate_parts {

// Browsers make theirs valid from a day back for a month; a clock a little off on either side
// must not make the peer's check fail, so ours spans a month either way.
constexpr long validity_seconds = 30L * 24 * 60 * 60;

core::Error openssl_error(const char* step) {
  return core::Error("no se pudo crear el certificado DTLS", core::Error(std::string(step) + ": " + openssl::take_error()));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace certificate_parts

Certificate::~Certificate() {
  X509_free(x509_);
  EVP_PKEY_free(key_);
}

core::Result<std::shared_ptr<const Certificate>> Certificate::local() {
  // A function-local static is made once even when threads race to the first call.
  static const core::Result<std::shared_ptr<const Certificate>> made = generate();
  return made;
}

core::Result<std::shared_ptr<const Certificate>> Certificate::generate() {
  ERR_clear_error();
  openssl::KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return certificate_parts::openssl_error("EC key");
  openssl::X509Ptr x509(X509_new());
  if (!x509) return certificate_parts::openssl_error("X509_new");

  // A random serial: two certificates with one issuer name and one serial confuse some stacks.
  openssl::BignumPtr serial(BN_new());
  if (!serial || !BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509.get()))) {
    return certificate_parts::openssl_error("serial");
  }
  X509_NAME* name = X509_get_subject_name(x509.get());
  if (!X509_set_version(x509.get(), X509_VERSION_3) ||
      !X509_gmtime_adj(X509_getm_notBefore(x509.get()), -certificate_parts::validity_seconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(x509.get()), certificate_parts::validity_seconds) ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("tervol"), -1, -1, 0) ||
      !X509_set_issuer_name(x509.get(), name) || !X509_set_pubkey(x509.get(), key.get()) ||
      X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) {
    return certificate_parts::openssl_error("X509 fields");
  }
  auto fingerprint = certificate_fingerprint(x509.get());
  if (!fingerprint) return core::Error("no se pudo crear el certificado DTLS", fingerprint.error());
  return std::shared_ptr<const Certificate>(new Certificate(x509.release(), key.release(), *fingerprint));
}

core::Result<Fingerprint> certificate_fingerprint(X509* certificate) {
  Fingerprint out{};
  unsigned int length = 0;
  if (!certificate || !X509_digest(certificate, EVP_sha256(), out.data(), &length) || length != out.size()) {
    ERR_clear_error();
    return core::Error("no se pudo calcular la huella del certificado");
  }
  return out;
}

std::string fingerprint_text(const Fingerprint& fingerprint) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(fingerprint.size() * 3);
  for (std::uint8_t byte : fingerprint) {
    if (!text.empty()) text += ':';
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

core::Result<Fingerprint> parse_fingerprint(std::string_view value) {
  while (!value.empty() && certificate_parts::is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && certificate_parts::is_space(value.back())) value.remove_suffix(1);
  const auto gap = std::find_if(value.begin(), value.end(), certificate_parts::is_space);
  const std::string_view algorithm(value.begin(), gap);
  std::string_view hex(gap, value.end());
  while (!hex.empty() && certificate_parts::is_space(hex.front())) hex.remove_prefix(1);

  constexpr std::string_view sha256 = "sha-256";
  const bool is_sha256 = std::equal(algorithm.begin(), algorithm.end(), sha256.begin(), sha256.end(),
                                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  if (!is_sha256) {
    return core::Error("la huella del certificado del otro extremo usa un algoritmo no admitido (solo sha-256): " +
                       std::string(algorithm.substr(0, 32)));
  }
  const core::Error malformed("la huella del certificado del otro extremo no es válida");
  Fingerprint out{};
  if (hex.size() != out.size() * 3 - 1) return malformed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = certificate_parts::hex_value(hex[i * 3]);
    const int low = certificate_parts::hex_value(hex[i * 3 + 1]);
    if (high < 0 || low < 0 || (i + 1 < out.size() && hex[i * 3 + 2] != ':')) return malformed;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace tervol::rtc_stack
