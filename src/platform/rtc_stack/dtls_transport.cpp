#include "platform/rtc_stack/dtls_transport.hpp"

#include <openssl/crypto.h>

#include <climits>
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

// One method for every transport, made on first use; `write` is the transport's.
BIO_METHOD* datagram_out_method(int (*write)(BIO*, const char*, int)) {
  static const openssl::BioMethodPtr method = [write] {
    openssl::BioMethodPtr made(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tervol dtls out"));
    if (made && (!BIO_meth_set_write(made.get(), write) || !BIO_meth_set_ctrl(made.get(), bio_ctrl) ||
                 !BIO_meth_set_create(made.get(), bio_create) || !BIO_meth_set_destroy(made.get(), bio_destroy))) {
      made.reset();
    }
    return made;
  }();
  return method.get();
}

}  // namespace dtls_parts

void DtlsTransport::SslDeleter::operator()(SSL* ssl) const { SSL_free(ssl); }
void DtlsTransport::SslCtxDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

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
  BIO* incoming = ssl_ ? BIO_new(BIO_s_mem()) : nullptr;
  BIO* outgoing = incoming && out_method ? BIO_new(out_method) : nullptr;
  if (!outgoing) {
    BIO_free(incoming);
    fail("objetos DTLS: " + openssl::take_error());
    return;
  }
  // An empty read BIO means "wait for the next datagram", not end of stream.
  BIO_set_mem_eof_return(incoming, -1);
  BIO_set_data(outgoing, this);
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_bio(ssl_.get(), incoming, outgoing);
  incoming_ = incoming;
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
  if (ssl_) BIO_set_data(SSL_get_wbio(ssl_.get()), nullptr);
  ssl_.reset();
  ERR_clear_error();
}

bool DtlsTransport::send(Bytes packet) {
  if (state() != TransportState::connected || silent_ || packet.empty() || packet.size() > max_packet) return false;
  ERR_clear_error();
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
  ERR_clear_error();
  if (BIO_write(incoming_, datagram.data(), static_cast<int>(datagram.size())) != static_cast<int>(datagram.size())) {
    ERR_clear_error();
    (void)BIO_reset(incoming_);
    return;
  }
  // ICE may hand over the peer's first flight before it reports connected here.
  if (!started_) {
    start_handshake();
  } else if (!handshake_done_) {
    continue_handshake();
  } else {
    read_records();
  }
  // A datagram is read whole or not at all: nothing of a bad one may prefix the next.
  if (ssl_) (void)BIO_reset(incoming_);
  ERR_clear_error();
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
  while (!finished()) {
    ERR_clear_error();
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
