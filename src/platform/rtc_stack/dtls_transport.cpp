#include "platform/rtc_stack/dtls_transport.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/rtc_stack/openssl_handles.hpp"

namespace tervol::rtc_stack {

namespace dtls_parts {

// Forward secrecy and an AEAD only (RFC 8827 requires ECDHE with AES-GCM of WebRTC stacks);
// RSA variants for peers whose certificate is RSA.
constexpr const char* cipher_list =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* group_list = "X25519:P-256:P-384";

long bio_ctrl(BIO*, int command, long, void*) {
  // OpenSSL flushes after each flight; nothing is ever pending, and with SSL_OP_NO_QUERY_MTU it
  // never asks this BIO for a path MTU.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO*) { return 1; }

// A DTLS record starts with its content type: RFC 7983 gives DTLS the first bytes 20..63 on a
// path shared with STUN, TURN and RTP.
bool looks_like_dtls(Bytes datagram) { return !datagram.empty() && datagram[0] >= 20 && datagram[0] <= 63; }

// A datagram BIO of ours: `write` hands a record to the layer below, `read` takes from the
// datagram being handled (no copy into a memory BIO first).
openssl::BioMethodPtr make_datagram_method(const char* name, int (*write)(BIO*, const char*, int),
                                           int (*read)(BIO*, char*, int)) {
  openssl::BioMethodPtr made(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name));
  if (made && ((write && !BIO_meth_set_write(made.get(), write)) || (read && !BIO_meth_set_read(made.get(), read)) ||
               !BIO_meth_set_ctrl(made.get(), bio_ctrl) || !BIO_meth_set_create(made.get(), bio_create) ||
               !BIO_meth_set_destroy(made.get(), bio_destroy))) {
    made.reset();
  }
  return made;
}

// One method each for every transport, made on first use; the functions are the transport's.
BIO_METHOD* datagram_out_method(int (*write)(BIO*, const char*, int)) {
  static const openssl::BioMethodPtr method = make_datagram_method("tervol dtls out", write, nullptr);
  return method.get();
}
BIO_METHOD* datagram_in_method(int (*read)(BIO*, char*, int)) {
  static const openssl::BioMethodPtr method = make_datagram_method("tervol dtls in", nullptr, read);
  return method.get();
}

}  // namespace dtls_parts

void DtlsTransport::SslDeleter::operator()(SSL* ssl) const { SSL_free(ssl); }
void DtlsTransport::SslCtxDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

// What is left of the datagram being handled; an empty one means "wait for the next datagram".
int DtlsTransport::bio_read(BIO* bio, char* data, int length) {
  auto* self = static_cast<DtlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!self || self->incoming_.empty() || length <= 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t taken = std::min(self->incoming_.size(), static_cast<std::size_t>(length));
  std::memcpy(data, self->incoming_.data(), taken);
  self->incoming_ = self->incoming_.subspan(taken);
  return static_cast<int>(taken);
}

int DtlsTransport::bio_write(BIO* bio, const char* data, int length) {
  auto* self = static_cast<DtlsTransport*>(BIO_get_data(bio));
  if (length <= 0) return 0;
  if (self && !self->silent_) {
    // A datagram refused or lost below is the handshake's to retransmit, or the layer above's.
    (void)self->lower_.send(Bytes(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
  }
  return length;
}

DtlsTransport::DtlsTransport(NetworkLoop& loop, Transport& lower, DtlsRole role,
                             std::shared_ptr<const Certificate> certificate, const Fingerprint& expected_peer)
    : lower_(lower),
      role_(role),
      certificate_(std::move(certificate)),
      expected_peer_(expected_peer),
      timer_(loop),
      plaintext_(max_packet) {
  ERR_clear_error();
  if (!certificate_) {
    fail("sin certificado local");
    return;
  }
  ctx_.reset(SSL_CTX_new(DTLS_method()));
  SSL_CTX* ctx = ctx_.get();
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) ||
      !SSL_CTX_set_cipher_list(ctx, dtls_parts::cipher_list) || !SSL_CTX_set1_groups_list(ctx, dtls_parts::group_list) ||
      !SSL_CTX_use_certificate(ctx, certificate_->x509()) || !SSL_CTX_use_PrivateKey(ctx, certificate_->key()) ||
      !SSL_CTX_check_private_key(ctx)) {
    fail("contexto DTLS: " + openssl::take_error());
    return;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsTransport::verify_peer);
  // No path MTU probing (the link MTU is ours to set), no renegotiation, no session resumption.
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

  ssl_.reset(SSL_new(ctx));
  BIO_METHOD* out_method = dtls_parts::datagram_out_method(&DtlsTransport::bio_write);
  BIO_METHOD* in_method = dtls_parts::datagram_in_method(&DtlsTransport::bio_read);
  BIO* incoming = ssl_ && in_method ? BIO_new(in_method) : nullptr;
  BIO* outgoing = incoming && out_method ? BIO_new(out_method) : nullptr;
  if (!outgoing) {
    BIO_free(incoming);
    fail("objetos DTLS: " + openssl::take_error());
    return;
  }
  BIO_set_data(incoming, this);
  BIO_set_data(outgoing, this);
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_bio(ssl_.get(), incoming, outgoing);
  if (!DTLS_set_link_mtu(ssl_.get(), static_cast<long>(link_mtu))) {
    fail("MTU DTLS: " + openssl::take_error());
    return;
  }
  if (role_ == DtlsRole::client) {
    SSL_set_connect_state(ssl_.get());
  } else {
    SSL_set_accept_state(ssl_.get());
  }

  lower_.on_receive([this](Bytes datagram) { on_datagram(datagram); });
  lower_.on_state([this](TransportState state) { on_lower_state(state); });
  on_lower_state(lower_.state());
}

DtlsTransport::~DtlsTransport() {
  lower_.on_receive(nullptr);
  lower_.on_state(nullptr);
  timer_.cancel();
  if (ssl_) {
    BIO_set_data(SSL_get_rbio(ssl_.get()), nullptr);
    BIO_set_data(SSL_get_wbio(ssl_.get()), nullptr);
  }
  ssl_.reset();
  ERR_clear_error();
}

bool DtlsTransport::send(Bytes packet) {
  if (state() != TransportState::connected || silent_ || packet.empty() || packet.size() > max_packet) return false;
  // Not cleared before each record (a sixteen-slot sweep each time): every path here that may
  // fill the thread's error queue empties it. Our write BIO never asks for a retry, so a
  // record not written is a failure whatever else the queue might hold.
  const int written = SSL_write(ssl_.get(), packet.data(), static_cast<int>(packet.size()));
  if (written == static_cast<int>(packet.size())) return true;
  const int error = SSL_get_error(ssl_.get(), written);
  if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
    fail("escritura DTLS: " + openssl::take_error());
  } else {
    ERR_clear_error();
  }
  return false;
}

void DtlsTransport::close() {
  if (finished()) return;
  timer_.cancel();
  if (ssl_ && handshake_done_ && !silent_) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_.get());  // close_notify; the peer's answer is not awaited
    ERR_clear_error();
  }
  silent_ = true;
  change_state(TransportState::closed);
}

std::string DtlsTransport::cipher() const {
  if (!ssl_ || !handshake_done_) return {};
  const char* name = SSL_get_cipher_name(ssl_.get());
  return name ? name : "";
}

void DtlsTransport::on_lower_state(TransportState state) {
  if (finished()) return;
  switch (state) {
    case TransportState::connecting: return;
    case TransportState::connected:
      if (!started_) start_handshake();
      return;
    case TransportState::failed:
      fail("la capa inferior falló");
      return;
    case TransportState::closed:
      timer_.cancel();
      silent_ = true;
      change_state(TransportState::closed);
      return;
  }
}

void DtlsTransport::on_datagram(Bytes datagram) {
  if (finished() || !dtls_parts::looks_like_dtls(datagram) || datagram.size() > INT_MAX) return;
  // Once per datagram: what other OpenSSL users of this thread left must not read as ours.
  ERR_clear_error();
  incoming_ = datagram;
  // ICE may hand over the peer's first flight before it reports connected here.
  if (!started_) {
    start_handshake();
  } else if (!handshake_done_) {
    continue_handshake();
  } else {
    read_records();
  }
  // A datagram is read whole or not at all: nothing of a bad one may prefix the next.
  incoming_ = {};
  if (ERR_peek_error() != 0) ERR_clear_error();
}

void DtlsTransport::start_handshake() {
  started_ = true;
  continue_handshake();
}

void DtlsTransport::continue_handshake() {
  if (finished()) return;
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  if (result != 1) {
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      ERR_clear_error();
      arm_timer();
    } else {
      fail("negociación DTLS: " + openssl::take_error());
    }
    return;
  }
  timer_.cancel();
  // Checked in the handshake already (verify_peer); again here, so that no path of OpenSSL's
  // that skips the callback could let a stranger through.
  if (!peer_matches(SSL_get0_peer_certificate(ssl_.get()))) {
    fail("la huella del certificado del otro extremo no coincide");
    return;
  }
  handshake_done_ = true;
  change_state(TransportState::connected);
  // Records that came with the last flight.
  read_records();
}

void DtlsTransport::read_records() {
  // Bounded: each turn takes a record out of the one datagram in the read BIO.
  // The queue was cleared when the datagram came in (on_datagram); a record read leaves it
  // empty, and so does what deliver() sets off (SCTP's input, whose sends come back through
  // this layer). The loop ends at the first read that fails.
  while (!finished()) {
    const int read = SSL_read(ssl_.get(), plaintext_.data(), static_cast<int>(plaintext_.size()));
    if (read > 0) {
      deliver(Bytes(plaintext_.data(), static_cast<std::size_t>(read)));
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), read);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    if (error == SSL_ERROR_ZERO_RETURN) {
      // The peer's close_notify: closed at once, without an answer.
      silent_ = true;
      change_state(TransportState::closed);
      break;
    }
    fail("lectura DTLS: " + openssl::take_error());
  }
  ERR_clear_error();
}

void DtlsTransport::arm_timer() {
  timeval left{};
  if (DTLSv1_get_timeout(ssl_.get(), &left) != 1) {
    timer_.cancel();
    return;
  }
  // Rounded up: waking before the expiry would only arm the timer again.
  const auto ms = std::chrono::milliseconds(left.tv_sec * 1000 + (left.tv_usec + 999) / 1000);
  timer_.start(ms, [this] { on_timer(); });
}

void DtlsTransport::on_timer() {
  if (finished() || handshake_done_) return;
  ERR_clear_error();
  // Resends the last flight (OpenSSL doubles the wait each time and gives up after a dozen).
  if (DTLSv1_handle_timeout(ssl_.get()) < 0) {
    fail("negociación DTLS sin respuesta: " + openssl::take_error());
    return;
  }
  ERR_clear_error();
  arm_timer();
}

void DtlsTransport::fail(std::string why) {
  if (finished()) return;
  failure_ = std::move(why);
  silent_ = true;
  timer_.cancel();
  ERR_clear_error();
  change_state(TransportState::failed);
}

// RFC 8122 section 5: the peer's certificate must hash to the fingerprint of its SDP. Both
// certificates are self-signed, so that is the only trust there is: OpenSSL's own verdict on the
// chain is ignored. Refusing here, inside the handshake, sends the peer a bad_certificate alert,
// so both sides fail at once rather than one of them waiting on a peer gone silent.
int DtlsTransport::verify_peer(int, X509_STORE_CTX* store) {
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* self = ssl ? static_cast<const DtlsTransport*>(SSL_get_app_data(ssl)) : nullptr;
  if (!self || !self->peer_matches(X509_STORE_CTX_get_current_cert(store))) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

bool DtlsTransport::peer_matches(X509* certificate) const {
  const auto peer = certificate_fingerprint(certificate);
  return peer && CRYPTO_memcmp(peer->data(), expected_peer_.data(), expected_peer_.size()) == 0;
}

}  // namespace tervol::rtc_stack
