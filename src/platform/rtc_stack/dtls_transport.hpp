#pragma once
// DTLS 1.2 over a datagram transport (ICE in a session, an in-memory link in tests), carrying
// the SCTP packets of the data channels (RFC 8261). OpenSSL works through memory: datagrams
// from below are written into its read BIO, and each record it writes leaves at once as one
// datagram through the layer below.
//
// The peer is authenticated by the SHA-256 fingerprint its SDP announced (RFC 8122): any
// certificate is taken during the handshake, and once the handshake ends the peer's certificate
// must hash to the expected fingerprint, or the transport fails and sends nothing more.
//
// Threads and lifetime as for every Transport: the loop's thread only. It takes over the
// lower transport's handlers while it lives and gives them up when destroyed; the lower
// transport must outlive it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtc_stack/certificate.hpp"
#include "platform/rtc_stack/network_loop.hpp"
#include "platform/rtc_stack/transport.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tervol::rtc_stack {

// The client is the side whose SDP said `a=setup:active`, the server the passive one.
enum class DtlsRole { client, server };

class DtlsTransport final : public Transport {
 public:
  // Datagrams of the handshake stay within this many bytes. 1,200 leaves room under the IPv6
  // minimum path MTU of 1,280 for the IP and UDP headers and a TURN relay's framing, so no
  // flight is ever fragmented by IP on the way or dropped for its size by a relay.
  static constexpr std::size_t link_mtu = 1200;
  // The largest packet send() takes: a record's whole plaintext. A packet is never split, so
  // the layer above keeps its packets within link_mtu - max_record_overhead to keep every
  // datagram within the link MTU.
  static constexpr std::size_t max_packet = 16384;
  // Record header (13) + explicit nonce (8) + AES-GCM tag (16); ChaCha20-Poly1305 adds less.
  static constexpr std::size_t max_record_overhead = 37;

  // Starts the handshake when `lower` reports connected, or at once when it already is.
  DtlsTransport(NetworkLoop& loop, Transport& lower, DtlsRole role,
                std::shared_ptr<const Certificate> certificate, const Fingerprint& expected_peer);
  ~DtlsTransport() override;

  // One packet as one record, once connected; false before, after, or when larger than
  // max_packet.
  bool send(Bytes packet) override;
  // Sends close_notify when connected, then reports closed.
  void close() override;
  // Each record leaves as one datagram at once: holding is the lower layer's.
  void hold_sends() override { lower_.hold_sends(); }
  void release_sends() override { lower_.release_sends(); }

  [[nodiscard]] DtlsRole role() const { return role_; }
  // Why the transport failed, for logs; empty while it has not.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  // The negotiated cipher suite's OpenSSL name once connected, for logs and tests.
  [[nodiscard]] std::string cipher() const;

 private:
  struct SslDeleter {
    void operator()(SSL* ssl) const;
  };
  struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const;
  };

  // The BIOs: the read one hands OpenSSL the datagram being handled, straight from the layer
  // below; each record OpenSSL writes goes down as one datagram.
  static int bio_read(BIO* bio, char* data, int length);
  static int bio_write(BIO* bio, const char* data, int length);
  static int verify_peer(int preverified, X509_STORE_CTX* store);
  [[nodiscard]] bool peer_matches(X509* certificate) const;

  void on_lower_state(TransportState state);
  void on_datagram(Bytes datagram);
  void start_handshake();
  void continue_handshake();
  void read_records();
  void arm_timer();
  void on_timer();
  void fail(std::string why);

  Transport& lower_;
  DtlsRole role_;
  std::shared_ptr<const Certificate> certificate_;
  Fingerprint expected_peer_;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  // The datagram being handled, while on_datagram runs; what the read BIO has not taken yet.
  Bytes incoming_;
  LoopTimer timer_;
  bool started_ = false;
  bool handshake_done_ = false;
  // Nothing leaves any more: after a failure (no alert to a peer we do not trust) or closed.
  bool silent_ = false;
  std::string failure_;
  std::vector<std::uint8_t> plaintext_;
};

}  // namespace tervol::rtc_stack
