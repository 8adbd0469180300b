// The own stack's DTLS layer over an in-memory link: handshake in both roles, records both
// ways, the fingerprint check, retransmission of lost flights, close_notify, and datagrams that
// are not (or no longer) DTLS. Also the process certificate and the fingerprint texts.
#include <gtest/gtest.h>

#include <atomic>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/memory_link.hpp"
#include "platform/rtc_stack/certificate.hpp"
#include "fakes/transport_events.hpp"
#include "platform/rtc_stack/dtls_transport.hpp"
#include "platform/rtc_stack/network_loop.hpp"

namespace tervol::rtc_stack {
namespace {

using DtlsPacket = std::vector<std::uint8_t>;

DtlsPacket dtls_pattern(std::size_t size, std::uint8_t seed) {
  DtlsPacket out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

using DtlsEvents = test::TransportEvents<DtlsPacket>;

// Two DTLS transports over a MemoryLink pair: `a` over link end a, `b` over end b.
class DtlsSession {
 public:
  struct Options {
    DtlsRole a_role = DtlsRole::client;
    bool a_expects_wrong = false;
    bool b_expects_wrong = false;
    // b's role when not the opposite of a's.
    std::optional<DtlsRole> b_role = std::nullopt;
    // The link reports connected before the transports exist (else just after).
    bool link_up_first = false;
    // Runs on the loop before either end starts its handshake (losses, observers).
    std::function<void(test::MemoryLink::Pair&)> before_start = nullptr;
  };

  explicit DtlsSession(Options options) {
    auto a_cert = Certificate::local();
    auto b_cert = Certificate::generate();
    if (!a_cert || !b_cert) throw std::runtime_error("certificate");
    Fingerprint wrong{};
    wrong[0] = 1;
    // The link's connected reports are posted when it is made, so they run before later work.
    if (options.link_up_first) loop_.run_and_wait([&] { link_ = test::MemoryLink::make_pair(loop_); });
    loop_.run_and_wait([&] {
      if (!options.link_up_first) link_ = test::MemoryLink::make_pair(loop_);
      link_was_up = link_.a->state() == TransportState::connected && link_.b->state() == TransportState::connected;
      if (options.before_start) options.before_start(link_);
      const DtlsRole b_role = options.b_role.value_or(options.a_role == DtlsRole::client ? DtlsRole::server : DtlsRole::client);
      a_ = std::make_unique<DtlsTransport>(loop_, *link_.a, options.a_role, *a_cert,
                                           options.a_expects_wrong ? wrong : (*b_cert)->fingerprint());
      b_ = std::make_unique<DtlsTransport>(loop_, *link_.b, b_role, *b_cert,
                                           options.b_expects_wrong ? wrong : (*a_cert)->fingerprint());
      a_->on_state([this](TransportState s) { a_events.state(s); });
      a_->on_receive([this](Bytes p) { a_events.packet(p); });
      b_->on_state([this](TransportState s) { b_events.state(s); });
      b_->on_receive([this](Bytes p) { b_events.packet(p); });
    });
  }
  ~DtlsSession() {
    loop_.run_and_wait([&] {
      a_.reset();
      b_.reset();
      link_ = {};
    });
  }

  bool connected() {
    return a_events.wait_state(TransportState::connected) && b_events.wait_state(TransportState::connected);
  }
  // Runs on the loop and returns what `work` returns.
  template <class F>
  auto on_loop(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    loop_.run_and_wait([&] { task(); });
    return result.get();
  }
  bool send_a(const DtlsPacket& p) { return on_loop([&] { return a_->send(p); }); }
  bool send_b(const DtlsPacket& p) { return on_loop([&] { return b_->send(p); }); }
  // Raw bytes into a's DTLS transport, as if the peer's link had carried them.
  void inject_into_a(const DtlsPacket& datagram) {
    on_loop([&] { return link_.b->send(datagram); });
  }

  DtlsTransport& a() { return *a_; }
  DtlsTransport& b() { return *b_; }
  test::MemoryLink::Pair& link() { return link_; }
  DtlsEvents a_events;
  DtlsEvents b_events;
  bool link_was_up = false;

 private:
  NetworkLoop loop_;
  test::MemoryLink::Pair link_;
  std::unique_ptr<DtlsTransport> a_;
  std::unique_ptr<DtlsTransport> b_;
};

struct DtlsRoleCase {
  const char* name;
  DtlsRole a_role;
  bool link_up_first;
};

class DtlsRoles : public ::testing::TestWithParam<DtlsRoleCase> {};

TEST_P(DtlsRoles, HandshakeThenRecordsBothWaysOneByOne) {
  std::size_t largest_datagram = 0;
  DtlsSession session({.a_role = GetParam().a_role,
                       .link_up_first = GetParam().link_up_first,
                       .before_start = [&](test::MemoryLink::Pair& link) {
                         for (auto& end : {link.a, link.b}) {
                           end->set_loss([&](Bytes p) {
                             largest_datagram = std::max(largest_datagram, p.size());
                             return false;
                           });
                         }
                       }});
  EXPECT_EQ(session.link_was_up, GetParam().link_up_first);
  ASSERT_TRUE(session.connected());
  EXPECT_EQ(session.on_loop([&] { return largest_datagram; }) <= DtlsTransport::link_mtu, true)
      << "a handshake datagram of " << largest_datagram << " bytes";
  const std::string cipher = session.on_loop([&] { return session.a().cipher(); });
  EXPECT_TRUE(cipher.find("GCM") != std::string::npos || cipher.find("CHACHA") != std::string::npos) << cipher;
  EXPECT_NE(cipher.find("ECDHE"), std::string::npos) << cipher;

  const std::vector<DtlsPacket> packets = {dtls_pattern(1, 1), dtls_pattern(32, 2), dtls_pattern(1200, 3),
                                       dtls_pattern(DtlsTransport::max_packet, 4)};
  for (const auto& p : packets) {
    EXPECT_TRUE(session.send_a(p));
    EXPECT_TRUE(session.send_b(p));
  }
  ASSERT_TRUE(session.b_events.wait_packets(packets.size()));
  ASSERT_TRUE(session.a_events.wait_packets(packets.size()));
  EXPECT_EQ(session.b_events.packets(), packets);
  EXPECT_EQ(session.a_events.packets(), packets);
  EXPECT_EQ(session.a_events.states(), std::vector<TransportState>{TransportState::connected});
}

INSTANTIATE_TEST_SUITE_P(Roles, DtlsRoles,
                         ::testing::Values(DtlsRoleCase{"AIsClient", DtlsRole::client, false},
                                           DtlsRoleCase{"AIsServer", DtlsRole::server, false},
                                           DtlsRoleCase{"AIsClientOverAConnectedLink", DtlsRole::client, true},
                                           DtlsRoleCase{"AIsServerOverAConnectedLink", DtlsRole::server, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtcStackDtls, SendRefusesWhatOneRecordCannotCarryAndWhenNotConnected) {
  // The server's flights are lost until the test lets them through: the handshake cannot be done
  // before that, however fast the loop runs.
  std::atomic<bool> blocked{true};
  DtlsSession session({.before_start = [&](test::MemoryLink::Pair& link) {
    link.b->set_loss([&](Bytes) { return blocked.load(); });
  }});
  EXPECT_FALSE(session.send_a(dtls_pattern(10, 0)));
  blocked = false;
  ASSERT_TRUE(session.connected());
  EXPECT_FALSE(session.send_a(dtls_pattern(DtlsTransport::max_packet + 1, 5)));
  EXPECT_FALSE(session.send_a(dtls_pattern(64 * 1024, 6)));
  EXPECT_FALSE(session.send_a({}));
  EXPECT_TRUE(session.send_a(dtls_pattern(100, 7)));
  ASSERT_TRUE(session.b_events.wait_packets(1));
  EXPECT_EQ(session.b_events.packets(), std::vector<DtlsPacket>{dtls_pattern(100, 7)});
  EXPECT_EQ(session.on_loop([&] { return session.a().state(); }), TransportState::connected);
}

struct DtlsMismatchCase {
  const char* name;
  bool client_expects_wrong;
};

class DtlsFingerprintMismatch : public ::testing::TestWithParam<DtlsMismatchCase> {};

// The side holding the wrong expectation refuses the certificate inside the handshake: it fails,
// and its alert fails the other side too, at once, so neither waits on a silent peer. Neither
// carries a record after that.
TEST_P(DtlsFingerprintMismatch, BothSidesFailAndNothingMoreIsCarried) {
  const bool client_wrong = GetParam().client_expects_wrong;
  DtlsSession session({.a_expects_wrong = client_wrong, .b_expects_wrong = !client_wrong});
  DtlsEvents& checking = client_wrong ? session.a_events : session.b_events;
  DtlsEvents& other = client_wrong ? session.b_events : session.a_events;
  ASSERT_TRUE(checking.wait_state(TransportState::failed));
  ASSERT_TRUE(other.wait_state(TransportState::failed));
  EXPECT_EQ(checking.states(), std::vector<TransportState>{TransportState::failed});
  EXPECT_EQ(other.states(), std::vector<TransportState>{TransportState::failed});
  EXPECT_NE(session.on_loop([&] { return (client_wrong ? session.a() : session.b()).failure(); }).find("DTLS"),
            std::string::npos);

  EXPECT_FALSE(session.send_a(dtls_pattern(10, 1)));
  EXPECT_FALSE(session.send_b(dtls_pattern(20, 2)));
  session.on_loop([] { return 0; });
  EXPECT_TRUE(checking.packets().empty());
  EXPECT_TRUE(other.packets().empty());
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsFingerprintMismatch,
                         ::testing::Values(DtlsMismatchCase{"ClientChecks", true}, DtlsMismatchCase{"ServerChecks", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DtlsLossCase {
  const char* name;
  int client_lost;  // the client's first datagrams lost
  int server_lost;
  // Counts only the server's datagrams starting with this record type (0: every datagram).
  std::uint8_t server_type = 0;
};

class DtlsLostFlights : public ::testing::TestWithParam<DtlsLossCase> {};

TEST_P(DtlsLostFlights, RetransmissionCompletesTheHandshake) {
  const DtlsLossCase loss = GetParam();
  int client_dropped = 0;
  int server_dropped = 0;
  DtlsSession session({.before_start = [&](test::MemoryLink::Pair& link) {
    link.a->set_loss([&](Bytes) { return client_dropped < loss.client_lost && ++client_dropped > 0; });
    link.b->set_loss([&](Bytes p) {
      const bool counted = loss.server_type == 0 || (!p.empty() && p[0] == loss.server_type);
      return counted && server_dropped < loss.server_lost && ++server_dropped > 0;
    });
  }});
  ASSERT_TRUE(session.connected());
  EXPECT_EQ(session.on_loop([&] { return client_dropped; }), loss.client_lost);
  EXPECT_EQ(session.on_loop([&] { return server_dropped; }), loss.server_lost);
  EXPECT_TRUE(session.send_a(dtls_pattern(300, 9)));
  EXPECT_TRUE(session.send_b(dtls_pattern(301, 9)));
  ASSERT_TRUE(session.b_events.wait_packets(1));
  ASSERT_TRUE(session.a_events.wait_packets(1));
}

INSTANTIATE_TEST_SUITE_P(Flights, DtlsLostFlights,
                         ::testing::Values(DtlsLossCase{"ClientHello", 1, 0}, DtlsLossCase{"ServerFlight", 0, 2},
                                           DtlsLossCase{"BothFirstFlights", 1, 1},
                                           // The server is done when its last flight is lost: the
                                           // client's resent flight makes it send that again.
                                           DtlsLossCase{"ServerLastFlight", 0, 1, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DtlsCloseCase {
  const char* name;
  bool a_closes;
};

class DtlsClose : public ::testing::TestWithParam<DtlsCloseCase> {};

TEST_P(DtlsClose, CloseNotifyEndsThePeerAtOnce) {
  DtlsSession session({});
  ASSERT_TRUE(session.connected());
  const bool a_closes = GetParam().a_closes;
  session.on_loop([&] {
    (a_closes ? session.a() : session.b()).close();
    (a_closes ? session.a() : session.b()).close();  // idempotent
    return 0;
  });
  ASSERT_TRUE(session.a_events.wait_state(TransportState::closed));
  ASSERT_TRUE(session.b_events.wait_state(TransportState::closed));
  const std::vector<TransportState> expected{TransportState::connected, TransportState::closed};
  EXPECT_EQ(session.a_events.states(), expected);
  EXPECT_EQ(session.b_events.states(), expected);
  EXPECT_FALSE(session.send_a(dtls_pattern(10, 1)));
  EXPECT_FALSE(session.send_b(dtls_pattern(10, 1)));
}

INSTANTIATE_TEST_SUITE_P(Sides, DtlsClose,
                         ::testing::Values(DtlsCloseCase{"ClientCloses", true}, DtlsCloseCase{"ServerCloses", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two clients: each gets a ClientHello where a server's answer belongs, and the handshake ends
// with an alert on both sides.
TEST(RtcStackDtls, AHandshakeErrorFailsBothSides) {
  DtlsSession session({.a_role = DtlsRole::client, .b_role = DtlsRole::client});
  ASSERT_TRUE(session.a_events.wait_state(TransportState::failed));
  ASSERT_TRUE(session.b_events.wait_state(TransportState::failed));
  EXPECT_EQ(session.a_events.states(), std::vector<TransportState>{TransportState::failed});
  EXPECT_FALSE(session.on_loop([&] { return session.a().failure(); }).empty());
}

TEST(RtcStackDtls, TheLowerLayerEndingEndsThisOne) {
  for (const TransportState end : {TransportState::failed, TransportState::closed}) {
    DtlsSession session({});
    ASSERT_TRUE(session.connected());
    session.on_loop([&] {
      session.link().a->report(end);
      return 0;
    });
    ASSERT_TRUE(session.a_events.wait_state(end)) << to_string(end);
    EXPECT_FALSE(session.send_a(dtls_pattern(10, 1)));
  }
}

TEST(RtcStackDtls, GarbageAndTruncatedDatagramsAreDroppedAndTheSessionGoesOn) {
  std::vector<DtlsPacket> from_b;
  DtlsSession session({.before_start = [&](test::MemoryLink::Pair& link) {
    link.b->set_loss([&](Bytes p) {
      from_b.emplace_back(p.begin(), p.end());
      return false;
    });
  }});
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.send_b(dtls_pattern(500, 3)));
  ASSERT_TRUE(session.a_events.wait_packets(1));
  const DtlsPacket record = session.on_loop([&] { return from_b.back(); });
  ASSERT_EQ(record.size(), 500 + DtlsTransport::max_record_overhead);

  DtlsPacket bad_tag = record;
  bad_tag.back() ^= 0x55;
  DtlsPacket long_claim = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0x03, 0xe8, 1, 2, 3};
  DtlsPacket plain_alert = {21, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 50, 0, 2, 2, 40};
  DtlsPacket handshake_noise = dtls_pattern(300, 11);
  handshake_noise[0] = 22;
  DtlsPacket app_noise = dtls_pattern(1500, 20);
  app_noise[0] = 23;
  const std::vector<DtlsPacket> garbage = {
      {},                                             // empty
      {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42},           // a STUN header
      {0x80, 0x60, 0, 1},                             // RTP
      {0xff, 0xff, 0xff},                             // nothing at all
      {23},                                           // one byte of a record header
      {23, 0xfe, 0xfd, 0, 1},                         // a header cut short
      DtlsPacket(record.begin(), record.begin() + 40),    // a real record cut short
      bad_tag,                                        // a real record altered
      record,                                         // a real record again (a replay)
      long_claim,                                     // a length beyond the datagram
      plain_alert,                                    // a fatal alert outside the session's epoch
      handshake_noise,                                // random bytes after a handshake type
      app_noise,                                      // random bytes after an application type
  };
  for (const auto& datagram : garbage) session.inject_into_a(datagram);

  EXPECT_TRUE(session.send_b(dtls_pattern(600, 4)));
  EXPECT_TRUE(session.send_a(dtls_pattern(700, 5)));
  ASSERT_TRUE(session.a_events.wait_packets(2));
  ASSERT_TRUE(session.b_events.wait_packets(1));
  EXPECT_EQ(session.a_events.packets(), (std::vector<DtlsPacket>{dtls_pattern(500, 3), dtls_pattern(600, 4)}));
  EXPECT_EQ(session.a_events.states(), std::vector<TransportState>{TransportState::connected});

  // Records after close are dropped too, without a word.
  session.on_loop([&] {
    session.a().close();
    return 0;
  });
  ASSERT_TRUE(session.a_events.wait_state(TransportState::closed));
  for (const auto& datagram : {record, bad_tag}) session.inject_into_a(datagram);
  session.on_loop([] { return 0; });
  EXPECT_EQ(session.a_events.packets().size(), 2u);
}

// The layer no longer empties OpenSSL's per-thread error queue before every record: an error
// another OpenSSL user of the loop's thread left there must not be taken for the session's own.
TEST(RtcStackDtls, AnErrorLeftOnTheThreadsQueueByAnotherUserDoesNotEndTheSession) {
  DtlsSession session({});
  ASSERT_TRUE(session.connected());
  const auto leave_error = [] { ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH); };
  EXPECT_TRUE(session.on_loop([&] {
    leave_error();
    return session.a().send(dtls_pattern(400, 1));
  }));
  ASSERT_TRUE(session.b_events.wait_packets(1));
  // Left before a record arrives, and again while records are on their way in.
  session.on_loop([&] {
    leave_error();
    return 0;
  });
  EXPECT_TRUE(session.send_b(dtls_pattern(500, 2)));
  EXPECT_TRUE(session.on_loop([&] {
    const bool sent = session.b().send(dtls_pattern(600, 3));
    leave_error();
    return sent;
  }));
  ASSERT_TRUE(session.a_events.wait_packets(2));
  EXPECT_EQ(session.a_events.packets(), (std::vector<DtlsPacket>{dtls_pattern(500, 2), dtls_pattern(600, 3)}));
  EXPECT_EQ(session.b_events.packets(), std::vector<DtlsPacket>{dtls_pattern(400, 1)});
  EXPECT_EQ(session.a_events.states(), std::vector<TransportState>{TransportState::connected});
  EXPECT_EQ(session.b_events.states(), std::vector<TransportState>{TransportState::connected});
  session.on_loop([] {
    ERR_clear_error();
    return 0;
  });
}

// ---- the certificate and the fingerprint texts ----

TEST(RtcStackCertificate, OnePerProcessMadeOnceEvenWhenThreadsRace) {
  std::vector<std::future<const Certificate*>> made;
  for (int i = 0; i < 4; ++i) {
    made.push_back(std::async(std::launch::async, [] {
      auto certificate = Certificate::local();
      return certificate ? certificate->get() : nullptr;
    }));
  }
  const Certificate* first = made[0].get();
  ASSERT_NE(first, nullptr);
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i].get(), first);

  auto other = Certificate::generate();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.value()->fingerprint(), first->fingerprint());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->x509()), X509_get0_serialNumber(other.value()->x509())), 0);
}

TEST(RtcStackCertificate, IsAnEcdsaP256CertificateValidAroundNow) {
  auto certificate = Certificate::local();
  ASSERT_TRUE(certificate.ok());
  const Certificate& c = **certificate;
  EXPECT_EQ(EVP_PKEY_get_base_id(c.key()), EVP_PKEY_EC);
  char group[32] = {};
  std::size_t length = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(c.key(), group, sizeof group, &length), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(c.x509())), 0);
  EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(c.x509())), 0);
  EXPECT_EQ(X509_verify(c.x509(), c.key()), 1);  // self-signed
  auto digest = certificate_fingerprint(c.x509());
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, c.fingerprint());
}

TEST(RtcStackCertificate, FingerprintTextIsUpperCaseHexPairsJoinedByColons) {
  Fingerprint f{};
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 9 + 0x0a);
  const std::string text = fingerprint_text(f);
  EXPECT_TRUE(std::regex_match(text, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << text;
  EXPECT_EQ(text.substr(0, 9), "0A:13:1C:");
  auto local = Certificate::local();
  ASSERT_TRUE(local.ok());
  auto back = parse_fingerprint("sha-256 " + fingerprint_text((*local)->fingerprint()));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, (*local)->fingerprint());
}

struct DtlsParseCase {
  const char* name;
  std::string value;
  bool ok;
  const char* error_part;  // words the error's text holds when refused
};

class FingerprintParsing : public ::testing::TestWithParam<DtlsParseCase> {};

Fingerprint dtls_counting_fingerprint() {
  Fingerprint f{};
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(0xa0 + i);
  return f;
}

std::string dtls_lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(FingerprintParsing, ReadsSha256AndRefusesEverythingElse) {
  const DtlsParseCase& c = GetParam();
  auto parsed = parse_fingerprint(c.value);
  ASSERT_EQ(parsed.ok(), c.ok) << c.value;
  if (c.ok) {
    EXPECT_EQ(*parsed, dtls_counting_fingerprint());
  } else {
    EXPECT_NE(parsed.error().text().find(c.error_part), std::string::npos) << parsed.error().text();
  }
}

const std::string dtls_good_hex = fingerprint_text(dtls_counting_fingerprint());

INSTANTIATE_TEST_SUITE_P(
    Values, FingerprintParsing,
    ::testing::Values(
        DtlsParseCase{"UpperCase", "sha-256 " + dtls_good_hex, true, ""},
        DtlsParseCase{"LowerCaseHex", "sha-256 " + dtls_lower_case(dtls_good_hex), true, ""},
        DtlsParseCase{"AlgorithmInCapitals", "SHA-256 " + dtls_good_hex, true, ""},
        DtlsParseCase{"SpacesAround", "  sha-256  " + dtls_good_hex + " \t", true, ""},
        DtlsParseCase{"Sha1", "sha-1 " + dtls_good_hex.substr(0, 59), false, "algoritmo"},
        DtlsParseCase{"Sha512", "sha-512 " + dtls_good_hex, false, "algoritmo"},
        DtlsParseCase{"NoAlgorithm", dtls_good_hex, false, "algoritmo"},
        DtlsParseCase{"Empty", "", false, "algoritmo"},
        DtlsParseCase{"AlgorithmOnly", "sha-256", false, "no es válida"},
        DtlsParseCase{"OneByteShort", "sha-256 " + dtls_good_hex.substr(0, dtls_good_hex.size() - 3), false, "no es válida"},
        DtlsParseCase{"OneByteLong", "sha-256 " + dtls_good_hex + ":00", false, "no es válida"},
        DtlsParseCase{"BadHex", "sha-256 G" + dtls_good_hex.substr(1), false, "no es válida"},
        DtlsParseCase{"DashesNotColons", "sha-256 " + std::regex_replace(dtls_good_hex, std::regex(":"), "-"), false,
                  "no es válida"},
        DtlsParseCase{"NoSeparators", "sha-256 " + std::regex_replace(dtls_good_hex, std::regex(":"), ""), false,
                  "no es válida"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tervol::rtc_stack
