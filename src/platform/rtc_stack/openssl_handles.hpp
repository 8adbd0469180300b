#pragma once
// Owning pointers for the OpenSSL objects of the DTLS layer, and its error-queue hygiene.
// Included by .cpp files only, so OpenSSL's headers stay out of the layer's interfaces.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tervol::rtc_stack::openssl {

template <class T, void (*free_fn)(T*)>
struct Free {
  void operator()(T* p) const { free_fn(p); }
};
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Free<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Free<SSL, SSL_free>>;
using BioMethodPtr = std::unique_ptr<BIO_METHOD, Free<BIO_METHOD, BIO_meth_free>>;

// The oldest error on this thread's queue as text ("sin detalle" when empty); the queue is left
// empty, so the next call's errors are its own.
inline std::string take_error() {
  const unsigned long code = ERR_get_error();
  char text[256] = "sin detalle";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace tervol::rtc_stack::openssl
