#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/turn/channel_data.hpp"
#include "server/turn/peer_policy.hpp"
#include "server/turn/rest_credentials.hpp"
#include "server/turn/stun_writer.hpp"
#include "server/turn/turn_service.hpp"

namespace tervol::server::turn {
namespace {

namespace ip = boost::asio::ip;

constexpr const char* secret = "0123456789abcdef";

struct FakePorts : RelayPorts {
  RelayHandle next = 0;
  std::vector<RelayHandle> closed;
  bool exhausted = false;

  std::optional<RelayGrant> open(const ip::address& public_ip, bool even_port) override {
    if (exhausted) return std::nullopt;
    const RelayHandle h = next++;
    return RelayGrant{h, Endpoint(public_ip, static_cast<std::uint16_t>(even_port ? 50010 + 2 * h : 50001 + h))};
  }
  void close(RelayHandle handle) override { closed.push_back(handle); }
};

// A decoded answer, copied out of the service's buffer.
struct Reply {
  std::vector<std::uint8_t> bytes;
  std::optional<StunMessage> message;

  // 0 for a success, the error code for an error, -1 for no answer.
  [[nodiscard]] int code() const {
    if (!message) return -1;
    if (message->cls == StunClass::success) return 0;
    auto e = message->find(attr::error_code);
    return e ? decode_error_code(e->value)->code : -2;
  }
  [[nodiscard]] std::optional<Endpoint> address(std::uint16_t type) const {
    auto a = message->find(type);
    return a ? decode_xor_address(a->value, message->transaction) : std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint32_t> lifetime() const {
    auto a = message->find(attr::lifetime);
    return a ? decode_u32(a->value) : std::nullopt;
  }
  [[nodiscard]] std::string text(std::uint16_t type) const {
    auto a = message->find(type);
    return a ? std::string(as_text(a->value)) : std::string();
  }
};

using Attrs = std::function<void(StunWriter&)>;

// How a request is signed; each field overrides the client's own value.
struct Signing {
  bool integrity = true;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::string> realm = std::nullopt;
  std::optional<std::string> nonce = std::nullopt;
  bool omit_user = false;
  bool omit_nonce = false;
};

struct World {
  FakePorts ports;
  std::shared_ptr<TurnShared> shared;
  ip::address public_ip = ip::make_address("203.0.113.5");
  TurnService service;
  TurnClock now{10'000, 1'700'000'000};
  Endpoint client{ip::make_address("198.51.100.20"), 40000};
  ip::address local = ip::make_address("192.0.2.44");  // the server address the client wrote to
  std::string user = std::to_string(1'700'000'000 + 3600);
  std::uint8_t next_txn = 1;
  std::vector<std::uint8_t> request;

  World() : shared(make_shared()), service(shared, ports) {
    shared->public_ip = [this] { return public_ip; };
  }
  static std::shared_ptr<TurnShared> make_shared() {
    auto s = std::make_shared<TurnShared>();
    s->realm = "tervol-link";
    s->secret = secret;
    return s;
  }

  TransactionId fresh_txn() {
    TransactionId t{};
    t.fill(next_txn++);
    return t;
  }

  std::vector<std::uint8_t> build(std::uint16_t method, StunClass cls, const Attrs& attrs, const Signing& s,
                                  const TransactionId& txn, bool fingerprint = false) {
    std::vector<std::uint8_t> buffer(1024);
    StunWriter w(buffer, method, cls, txn);
    if (attrs) attrs(w);
    const std::string name = s.user.value_or(user);
    const std::string realm = s.realm.value_or("tervol-link");
    if (s.integrity) {
      if (!s.omit_user) w.add_text(attr::username, name);
      w.add_text(attr::realm, realm);
      if (!s.omit_nonce) w.add_text(attr::nonce, s.nonce.value_or(shared->nonces.issue(now.mono, client)));
      w.add_integrity(long_term_key(name, realm, s.password.value_or(rest_password(secret, name))));
    }
    if (fingerprint) w.add_fingerprint();
    EXPECT_TRUE(w.ok());
    auto out = w.message();
    return {out.begin(), out.end()};
  }

  Reply answer(const ClientOutcome& out) {
    Reply r;
    if (out.kind != ClientOutcome::Kind::reply) return r;
    r.bytes.assign(out.bytes.begin(), out.bytes.end());
    r.message = parse_stun(r.bytes);
    return r;
  }

  Reply send(std::uint16_t method, const Attrs& attrs = {}, const Signing& s = {},
             std::optional<TransactionId> txn = std::nullopt, bool fingerprint = false) {
    request = build(method, StunClass::request, attrs, s, txn.value_or(fresh_txn()), fingerprint);
    return answer(service.on_client_datagram(request, client, local, now));
  }

  ClientOutcome raw(const std::vector<std::uint8_t>& datagram) {
    request = datagram;
    return service.on_client_datagram(request, client, local, now);
  }

  Reply allocate(const Attrs& extra = {}, std::optional<TransactionId> txn = std::nullopt) {
    return send(
        method::allocate,
        [&](StunWriter& w) {
          w.add_u32(attr::requested_transport, 17u << 24);
          if (extra) extra(w);
        },
        {}, txn);
  }

  Reply permit(const Endpoint& peer) {
    return send(method::create_permission, [&](StunWriter& w) { w.add_xor_address(attr::xor_peer_address, peer); });
  }

  Reply bind(std::uint16_t number, const Endpoint& peer) {
    return send(method::channel_bind, [&](StunWriter& w) {
      w.add_u32(attr::channel_number, std::uint32_t{number} << 16);
      w.add_xor_address(attr::xor_peer_address, peer);
    });
  }

  ClientOutcome send_indication(const Endpoint& peer, const std::string& data) {
    auto datagram = build(
        method::send, StunClass::indication,
        [&](StunWriter& w) {
          w.add_xor_address(attr::xor_peer_address, peer);
          w.add_text(attr::data, data);
        },
        Signing{.integrity = false}, fresh_txn());
    return raw(datagram);
  }

  ClientOutcome channel_data(std::uint16_t number, const std::string& data) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                                static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    d.insert(d.end(), data.begin(), data.end());
    return raw(d);
  }

  // A peer's datagram through relay 0: the framed bytes, or nothing.
  std::optional<std::vector<std::uint8_t>> from_peer(const Endpoint& peer, const std::string& data,
                                                     RelayHandle relay = 0) {
    std::vector<std::uint8_t> buffer(frame_room + data.size() + frame_tail);
    std::copy(data.begin(), data.end(), buffer.begin() + frame_room);
    auto out = service.on_peer_datagram(relay, peer, buffer, data.size(), now.mono);
    if (!out) return std::nullopt;
    EXPECT_EQ(out->client, client);
    EXPECT_EQ(out->local, local);  // answered from the address the client wrote to
    return std::vector<std::uint8_t>(out->bytes.begin(), out->bytes.end());
  }
};

std::string text_of(Bytes b) { return std::string(as_text(b)); }

const Endpoint peer_a{ip::make_address("198.51.100.7"), 6000};
const Endpoint peer_b{ip::make_address("198.51.100.8"), 6001};

TEST(TurnService, BindingAnswersWithTheAddressTheClientIsSeenFrom) {
  struct Row {
    const char* client;
    const char* seen;
  };
  const Row rows[] = {{"198.51.100.20", "198.51.100.20"},
                      {"::ffff:198.51.100.20", "198.51.100.20"},
                      {"2001:db8::20", "2001:db8::20"}};
  for (const auto& row : rows) {
    World w;
    w.client = Endpoint(ip::make_address(row.client), 40001);
    auto r = w.send(method::binding, {}, Signing{.integrity = false}, std::nullopt, true);
    ASSERT_EQ(r.code(), 0) << row.client;
    EXPECT_EQ(r.address(attr::xor_mapped_address), Endpoint(ip::make_address(row.seen), 40001));
    EXPECT_TRUE(r.message->has_fingerprint);
  }
  World w;
  auto refused = w.send(method::binding, [](StunWriter& s) { s.add_u32(0x0003, 0); }, Signing{.integrity = false});
  EXPECT_EQ(refused.code(), 420);
  EXPECT_EQ(read_u16(refused.message->find(attr::unknown_attributes)->value.data()), 0x0003);
}

TEST(TurnService, AuthenticationTable) {
  World probe;
  const std::string stale_nonce = probe.shared->nonces.issue(probe.now.mono - NonceKeeper::lifetime, probe.client);
  const std::string foreign_nonce = NonceKeeper().issue(probe.now.mono, probe.client);
  const std::string other_client_nonce =
      probe.shared->nonces.issue(probe.now.mono, Endpoint(probe.client.address(), 40002));
  struct Row {
    const char* name;
    Signing signing;
    int code;
    bool challenge;  // the answer carries REALM and a fresh NONCE
  };
  const Row rows[] = {
      {"valid", {}, 0, false},
      {"no integrity", {.integrity = false}, 401, true},
      {"no user name", {.omit_user = true}, 400, false},
      {"no nonce", {.omit_nonce = true}, 400, false},
      {"stale nonce", {.nonce = stale_nonce}, 438, true},
      {"nonce of another run", {.nonce = foreign_nonce}, 438, true},
      {"nonce of another client port", {.nonce = other_client_nonce}, 438, true},
      {"garbage nonce", {.nonce = "obMatJos2AAABadH"}, 438, true},
      {"wrong credential", {.password = "AAAAAAAAAAAAAAAAAAAAAAAAAAA="}, 401, true},
      {"expired user name", {.user = "1699999999"}, 401, true},
      {"user name expiring this second", {.user = "1700000000"}, 0, false},
      {"user name with a name after the expiry", {.user = "1700003600:alicia"}, 0, false},
      {"its password made over the expiry alone",
       {.user = "1700003600:alicia", .password = rest_password(secret, "1700003600")}, 401, true},
      {"user name without an expiry", {.user = "alicia"}, 401, true},
      {"user name with letters in the expiry", {.user = "17000036OO"}, 401, true},
      {"another realm", {.realm = "example.org"}, 401, true},
  };
  for (const auto& row : rows) {
    World w;
    auto r = w.send(
        method::allocate, [](StunWriter& s) { s.add_u32(attr::requested_transport, 17u << 24); }, row.signing);
    EXPECT_EQ(r.code(), row.code) << row.name;
    if (r.code() == 0 || r.code() == -1) continue;
    EXPECT_EQ(!r.text(attr::realm).empty() && !r.text(attr::nonce).empty(), row.challenge) << row.name;
    if (row.challenge) {
      EXPECT_EQ(r.text(attr::realm), "tervol-link") << row.name;
      EXPECT_EQ(w.shared->nonces.check(r.text(attr::nonce), w.now.mono, w.client), NonceCheck::valid) << row.name;
      EXPECT_FALSE(r.message->has_integrity()) << row.name;
    }
  }
}

TEST(TurnService, StaleNonceThenRetryWithTheFreshOne) {
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  const std::string old_nonce = w.shared->nonces.issue(w.now.mono, w.client);
  w.now.mono += NonceKeeper::lifetime;
  auto stale = w.send(method::refresh, {}, Signing{.nonce = old_nonce});
  ASSERT_EQ(stale.code(), 438);
  auto retry = w.send(method::refresh, {}, Signing{.nonce = stale.text(attr::nonce)});
  EXPECT_EQ(retry.code(), 0);
}

TEST(TurnService, AllocateTable) {
  struct Row {
    const char* name;
    Attrs attrs;  // besides REQUESTED-TRANSPORT UDP unless `no_transport`
    bool no_transport;
    bool exhausted;
    const char* public_ip;
    int code;
    std::uint32_t lifetime;
    std::uint16_t port = 50001;
  };
  const Row rows[] = {
      {"plain", {}, false, false, "203.0.113.5", 0, 600},
      {"no REQUESTED-TRANSPORT", {}, true, false, "203.0.113.5", 400, 0},
      {"TCP", [](StunWriter& s) { s.add_u32(attr::requested_transport, 6u << 24); }, true, false, "203.0.113.5", 442,
       0},
      {"short REQUESTED-TRANSPORT", [](StunWriter& s) { s.add_bytes(attr::requested_transport, Bytes()); }, true,
       false, "203.0.113.5", 400, 0},
      {"DONT-FRAGMENT", [](StunWriter& s) { s.add_bytes(attr::dont_fragment, Bytes()); }, false, false, "203.0.113.5",
       420, 0},
      {"EVEN-PORT", [](StunWriter& s) { s.add_bytes(attr::even_port, std::vector<std::uint8_t>{0x00}); }, false,
       false, "203.0.113.5", 0, 600, 50010},
      {"EVEN-PORT and the next reserved", [](StunWriter& s) {
         s.add_bytes(attr::even_port, std::vector<std::uint8_t>{0x80});
       }, false, false, "203.0.113.5", 508, 0},
      {"long EVEN-PORT", [](StunWriter& s) { s.add_u32(attr::even_port, 0); }, false, false, "203.0.113.5", 400, 0},
      {"RESERVATION-TOKEN", [](StunWriter& s) { s.add_bytes(attr::reservation_token, std::vector<std::uint8_t>(8)); },
       false, false, "203.0.113.5", 508, 0},
      {"EVEN-PORT with RESERVATION-TOKEN",
       [](StunWriter& s) {
         s.add_bytes(attr::even_port, std::vector<std::uint8_t>{0x00});
         s.add_bytes(attr::reservation_token, std::vector<std::uint8_t>(8));
       },
       false, false, "203.0.113.5", 400, 0},
      {"IPv6 asked of an IPv4 relay", [](StunWriter& s) { s.add_u32(attr::requested_address_family, 0x02000000u); },
       false, false, "203.0.113.5", 440, 0},
      {"IPv4 asked of an IPv4 relay", [](StunWriter& s) { s.add_u32(attr::requested_address_family, 0x01000000u); },
       false, false, "203.0.113.5", 0, 600},
      {"IPv4 asked of an IPv6 relay", [](StunWriter& s) { s.add_u32(attr::requested_address_family, 0x01000000u); },
       false, false, "2001:db8::5", 440, 0},
      {"unknown family", [](StunWriter& s) { s.add_u32(attr::requested_address_family, 0x03000000u); }, false, false,
       "203.0.113.5", 400, 0},
      {"short lifetime raised to the default", [](StunWriter& s) { s.add_u32(attr::lifetime, 30); }, false, false,
       "203.0.113.5", 0, 600},
      {"long lifetime cut to the maximum", [](StunWriter& s) { s.add_u32(attr::lifetime, 100000); }, false, false,
       "203.0.113.5", 0, 3600},
      {"lifetime in between", [](StunWriter& s) { s.add_u32(attr::lifetime, 1800); }, false, false, "203.0.113.5", 0,
       1800},
      {"malformed lifetime", [](StunWriter& s) { s.add_bytes(attr::lifetime, Bytes()); }, false, false,
       "203.0.113.5", 400, 0},
      {"no relay port free", {}, false, true, "203.0.113.5", 508, 0},
  };
  for (const auto& row : rows) {
    World w;
    w.public_ip = ip::make_address(row.public_ip);
    w.ports.exhausted = row.exhausted;
    auto r = w.send(method::allocate, [&](StunWriter& s) {
      if (!row.no_transport) s.add_u32(attr::requested_transport, 17u << 24);
      if (row.attrs) row.attrs(s);
    });
    EXPECT_EQ(r.code(), row.code) << row.name;
    EXPECT_EQ(w.service.allocations(), row.code == 0 ? 1u : 0u) << row.name;
    if (row.code == 0) {
      EXPECT_EQ(r.lifetime(), row.lifetime) << row.name;
      EXPECT_EQ(r.address(attr::xor_relayed_address), Endpoint(w.public_ip, row.port)) << row.name;
      EXPECT_EQ(r.address(attr::xor_mapped_address), w.client) << row.name;
    }
    if (r.code() == 420) {
      EXPECT_TRUE(r.message->find(attr::unknown_attributes)) << row.name;
    }
    // Every answer after a successful authentication is signed with the user's key.
    if (r.code() >= 0) {
      EXPECT_TRUE(integrity_matches(*r.message, long_term_key(w.user, "tervol-link", rest_password(secret, w.user))))
          << row.name;
    }
  }
}

TEST(TurnService, AllocateRetransmissionIsAnsweredAlike) {
  World w;
  const TransactionId txn = w.fresh_txn();
  auto first = w.allocate({}, txn);
  ASSERT_EQ(first.code(), 0);
  w.now.mono += 2;
  auto again = w.allocate({}, txn);
  ASSERT_EQ(again.code(), 0);
  EXPECT_EQ(again.address(attr::xor_relayed_address), first.address(attr::xor_relayed_address));
  EXPECT_EQ(again.lifetime(), 598u);
  EXPECT_EQ(w.ports.next, 1u);  // no second relay socket

  auto other = w.allocate();
  EXPECT_EQ(other.code(), 437);
  EXPECT_EQ(w.ports.next, 1u);
}

TEST(TurnService, AllocationsPerUserAndPerAddressAreCapped) {
  {
    World w;  // one user name from many ports of one address: the user cap comes first
    for (std::size_t i = 0; i < QuotaLimits::default_per_user; ++i) {
      w.client = Endpoint(w.client.address(), static_cast<std::uint16_t>(41000 + i));
      ASSERT_EQ(w.allocate().code(), 0) << i;
    }
    w.client = Endpoint(w.client.address(), 42000);
    EXPECT_EQ(w.allocate().code(), 486);
    // A Refresh to zero frees a place.
    w.client = Endpoint(w.client.address(), 41000);
    ASSERT_EQ(w.send(method::refresh, [](StunWriter& s) { s.add_u32(attr::lifetime, 0); }).code(), 0);
    w.client = Endpoint(w.client.address(), 42000);
    EXPECT_EQ(w.allocate().code(), 0);
  }
  {
    World w;  // many user names from one address: the address cap
    for (std::size_t i = 0; i < QuotaLimits::max_per_address; ++i) {
      w.client = Endpoint(w.client.address(), static_cast<std::uint16_t>(41000 + i));
      w.user = std::to_string(1'700'003'600 + i);
      ASSERT_EQ(w.allocate().code(), 0) << i;
    }
    w.client = Endpoint(w.client.address(), 42000);
    w.user = "1700009999";
    EXPECT_EQ(w.allocate().code(), 486);
    w.client = Endpoint(ip::make_address("198.51.100.21"), 42000);
    EXPECT_EQ(w.allocate().code(), 0);
  }
}

TEST(TurnService, RefreshTable) {
  struct Row {
    const char* name;
    Attrs attrs;
    bool allocated;
    std::optional<std::string> user;
    int code;
    std::optional<std::uint32_t> lifetime;
    bool still_there;
  };
  const Row rows[] = {
      {"default", {}, true, std::nullopt, 0, 600u, true},
      {"longer", [](StunWriter& s) { s.add_u32(attr::lifetime, 3000); }, true, std::nullopt, 0, 3000u, true},
      {"beyond the maximum", [](StunWriter& s) { s.add_u32(attr::lifetime, 7200); }, true, std::nullopt, 0, 3600u,
       true},
      {"zero deletes", [](StunWriter& s) { s.add_u32(attr::lifetime, 0); }, true, std::nullopt, 0, 0u, false},
      {"no allocation", {}, false, std::nullopt, 437, std::nullopt, false},
      {"zero without allocation", [](StunWriter& s) { s.add_u32(attr::lifetime, 0); }, false, std::nullopt, 437,
       std::nullopt, false},
      {"another user", {}, true, "1700007200", 441, std::nullopt, true},
      {"other family", [](StunWriter& s) { s.add_u32(attr::requested_address_family, 0x02000000u); }, true,
       std::nullopt, 443, std::nullopt, true},
      {"unknown attribute", [](StunWriter& s) { s.add_u32(0x0024, 1); }, true, std::nullopt, 420, std::nullopt, true},
  };
  for (const auto& row : rows) {
    World w;
    if (row.allocated) {
      ASSERT_EQ(w.allocate().code(), 0) << row.name;
    }
    w.now.mono += 100;
    auto r = w.send(method::refresh, row.attrs, Signing{.user = row.user});
    EXPECT_EQ(r.code(), row.code) << row.name;
    if (r.code() == 0) {
      EXPECT_EQ(r.lifetime(), row.lifetime) << row.name;
    }
    EXPECT_EQ(w.service.allocations(), row.still_there ? 1u : 0u) << row.name;
    if (row.allocated && !row.still_there) {
      EXPECT_EQ(w.ports.closed, std::vector<RelayHandle>{0}) << row.name;
    }
  }
}

TEST(TurnService, PermissionsAndChannelsRefuseWhatThePolicyRefuses) {
  struct Row {
    const char* peer;
    int code;
  };
  const Row rows[] = {{"198.51.100.7", 0},   {"127.0.0.1", 403},   {"169.254.1.1", 403}, {"10.1.2.3", 403},
                      {"172.16.5.5", 403},    {"192.168.1.1", 403}, {"100.64.0.1", 403},  {"0.0.0.0", 403},
                      {"255.255.255.255", 403}, {"203.0.113.5", 0},  {"2001:db8::7", 443}};
  for (const auto& row : rows) {
    World w;
    ASSERT_EQ(w.allocate().code(), 0);
    const Endpoint peer(ip::make_address(row.peer), 7000);
    EXPECT_EQ(w.permit(peer).code(), row.code) << row.peer;
    EXPECT_EQ(w.bind(0x4000, peer).code(), row.code) << row.peer;
  }
  // A request with a refused peer installs none of its peers.
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  auto r = w.send(method::create_permission, [](StunWriter& s) {
    s.add_xor_address(attr::xor_peer_address, peer_a);
    s.add_xor_address(attr::xor_peer_address, Endpoint(ip::make_address("127.0.0.1"), 1));
  });
  EXPECT_EQ(r.code(), 403);
  EXPECT_FALSE(w.from_peer(peer_a, "x"));
  EXPECT_EQ(w.send(method::create_permission).code(), 400);
  EXPECT_EQ(w.send(method::create_permission, [](StunWriter& s) { s.add_bytes(attr::xor_peer_address, Bytes()); })
                .code(),
            400);
}

TEST(TurnService, NothingIsRelayedToTheListener) {
  World w;
  w.shared->peers.listen_port = 3478;
  w.shared->peers.listen_addresses = {w.local};
  ASSERT_EQ(w.allocate().code(), 0);
  const Endpoint listener_public(w.public_ip, 3478);
  const Endpoint listener_local(w.local, 3478);
  const Endpoint other_relay(w.public_ip, 50002);  // another allocation's relayed address
  EXPECT_EQ(w.permit(listener_public).code(), 0);  // a permission is for the address: relay to relay
  EXPECT_EQ(w.bind(0x4000, listener_public).code(), 403);
  EXPECT_EQ(w.bind(0x4001, listener_local).code(), 403);
  EXPECT_EQ(w.send_indication(listener_public, "x").kind, ClientOutcome::Kind::none);
  EXPECT_EQ(w.bind(0x4002, other_relay).code(), 0);
  auto out = w.send_indication(other_relay, "x");
  EXPECT_EQ(out.kind, ClientOutcome::Kind::to_peer);
  EXPECT_EQ(out.peer, other_relay);
}

TEST(TurnService, RequestsWithoutAllocation) {
  for (auto method : {method::create_permission, method::channel_bind, method::refresh}) {
    World w;
    auto r = w.send(method, [](StunWriter& s) {
      s.add_u32(attr::channel_number, 0x40000000u);
      s.add_xor_address(attr::xor_peer_address, peer_a);
    });
    EXPECT_EQ(r.code(), 437) << method;
  }
  World w;
  EXPECT_EQ(w.send(0x00B, {}, Signing{.integrity = false}).code(), 400);  // unknown method
}

TEST(TurnService, ChannelBindTable) {
  struct Row {
    const char* name;
    std::uint16_t number;
    Endpoint peer;
    std::uint64_t later;  // seconds after the first binding of 0x4000 to peer_a
    int code;
  };
  const Row rows[] = {
      {"refresh the same binding", 0x4000, peer_a, 10, 0},
      {"another number for another peer", 0x4001, peer_b, 10, 0},
      {"the number for another peer", 0x4000, peer_b, 10, 400},
      {"another number for the peer", 0x4001, peer_a, 10, 400},
      {"still reserved after expiry", 0x4000, peer_b, Lifetimes::channel + 10, 400},
      {"free after the cool-down", 0x4000, peer_b, Lifetimes::channel + Lifetimes::channel_cooldown, 0},
      {"below the range", 0x3FFF, peer_b, 10, 400},
      {"above the range", 0x8000, peer_b, 10, 400},
      {"top of the range", 0x7FFF, peer_b, 10, 0},
  };
  for (const auto& row : rows) {
    World w;
    ASSERT_EQ(w.allocate([](StunWriter& s) { s.add_u32(attr::lifetime, 3600); }).code(), 0);
    ASSERT_EQ(w.bind(0x4000, peer_a).code(), 0);
    w.now.mono += row.later;
    EXPECT_EQ(w.bind(row.number, row.peer).code(), row.code) << row.name;
  }
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  EXPECT_EQ(w.send(method::channel_bind, [](StunWriter& s) { s.add_xor_address(attr::xor_peer_address, peer_a); })
                .code(),
            400);
  EXPECT_EQ(w.send(method::channel_bind, [](StunWriter& s) { s.add_u32(attr::channel_number, 0x40000000u); }).code(),
            400);
}

TEST(TurnService, PermissionsAndChannelsAreBounded) {
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  for (std::size_t i = 0; i < max_permissions; ++i) {
    ASSERT_EQ(w.permit(Endpoint(ip::address_v4(0xC6336400u + static_cast<std::uint32_t>(i)), 1)).code(), 0) << i;
  }
  EXPECT_EQ(w.permit(Endpoint(ip::make_address("203.0.113.77"), 1)).code(), 508);
  EXPECT_EQ(w.permit(Endpoint(ip::address_v4(0xC6336400u), 9)).code(), 0);  // a refresh still works
  for (std::size_t i = 0; i < max_channels; ++i) {
    const Endpoint peer(ip::address_v4(0xC6336400u + static_cast<std::uint32_t>(i)), 2);
    ASSERT_EQ(w.bind(static_cast<std::uint16_t>(0x4000 + i), peer).code(), 0) << i;
  }
  EXPECT_EQ(w.bind(0x5000, Endpoint(ip::address_v4(0xC6336400u), 3)).code(), 508);
}

TEST(TurnService, DataPathThroughSendAndDataIndications) {
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  // Nothing passes before a permission, either way.
  EXPECT_EQ(w.send_indication(peer_a, "hola").kind, ClientOutcome::Kind::none);
  EXPECT_FALSE(w.from_peer(peer_a, "hola"));

  ASSERT_EQ(w.permit(Endpoint(peer_a.address(), 1)).code(), 0);  // the port does not matter
  auto out = w.send_indication(peer_a, "hola");
  ASSERT_EQ(out.kind, ClientOutcome::Kind::to_peer);
  EXPECT_EQ(out.relay, 0u);
  EXPECT_EQ(out.peer, peer_a);
  EXPECT_EQ(text_of(out.bytes), "hola");
  EXPECT_EQ(w.send_indication(peer_b, "hola").kind, ClientOutcome::Kind::none);

  auto back = w.from_peer(peer_a, "adiós");
  ASSERT_TRUE(back);
  auto m = parse_stun(*back);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, method::data);
  EXPECT_EQ(m->cls, StunClass::indication);
  EXPECT_EQ(decode_xor_address(m->find(attr::xor_peer_address)->value, m->transaction), peer_a);
  EXPECT_EQ(text_of(m->find(attr::data)->value), "adiós");
  EXPECT_FALSE(w.from_peer(peer_b, "x"));
  EXPECT_FALSE(w.from_peer(peer_a, "x", 7));  // no such relay

  // Permissions last five minutes unless refreshed.
  w.now.mono += Lifetimes::permission - 1;
  EXPECT_TRUE(w.from_peer(peer_a, "x"));
  w.now.mono += 1;
  EXPECT_FALSE(w.from_peer(peer_a, "x"));
  EXPECT_EQ(w.send_indication(peer_a, "x").kind, ClientOutcome::Kind::none);
}

TEST(TurnService, MalformedAndUnwantedIndicationsAreDropped) {
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  ASSERT_EQ(w.permit(peer_a).code(), 0);
  struct Row {
    const char* name;
    Attrs attrs;
  };
  const Row rows[] = {
      {"no peer", [](StunWriter& s) { s.add_text(attr::data, "x"); }},
      {"no data", [](StunWriter& s) { s.add_xor_address(attr::xor_peer_address, peer_a); }},
      {"bad peer",
       [](StunWriter& s) {
         s.add_bytes(attr::xor_peer_address, Bytes());
         s.add_text(attr::data, "x");
       }},
      {"DONT-FRAGMENT",
       [](StunWriter& s) {
         s.add_xor_address(attr::xor_peer_address, peer_a);
         s.add_text(attr::data, "x");
         s.add_bytes(attr::dont_fragment, Bytes());
       }},
  };
  for (const auto& row : rows) {
    auto d = w.build(method::send, StunClass::indication, row.attrs, Signing{.integrity = false}, w.fresh_txn());
    EXPECT_EQ(w.raw(d).kind, ClientOutcome::Kind::none) << row.name;
  }
  // Another client's indication, a Data indication from a client and a success are not answered.
  auto ok = w.build(
      method::send, StunClass::indication,
      [](StunWriter& s) {
        s.add_xor_address(attr::xor_peer_address, peer_a);
        s.add_text(attr::data, "x");
      },
      Signing{.integrity = false}, w.fresh_txn());
  EXPECT_EQ(w.raw(ok).kind, ClientOutcome::Kind::to_peer);
  w.client = Endpoint(w.client.address(), 40001);
  EXPECT_EQ(w.raw(ok).kind, ClientOutcome::Kind::none);
  auto data = w.build(method::data, StunClass::indication, {}, Signing{.integrity = false}, w.fresh_txn());
  EXPECT_EQ(w.raw(data).kind, ClientOutcome::Kind::none);
  auto success = w.build(method::binding, StunClass::success, {}, Signing{.integrity = false}, w.fresh_txn());
  EXPECT_EQ(w.raw(success).kind, ClientOutcome::Kind::none);
  EXPECT_EQ(w.raw({0x00, 0x01, 0x00}).kind, ClientOutcome::Kind::none);
}

TEST(TurnService, DataPathThroughChannels) {
  World w;
  ASSERT_EQ(w.allocate([](StunWriter& s) { s.add_u32(attr::lifetime, 3600); }).code(), 0);
  EXPECT_EQ(w.channel_data(0x4001, "hola").kind, ClientOutcome::Kind::none);
  ASSERT_EQ(w.bind(0x4001, peer_a).code(), 0);

  auto out = w.channel_data(0x4001, "hola");
  ASSERT_EQ(out.kind, ClientOutcome::Kind::to_peer);
  EXPECT_EQ(out.peer, peer_a);
  EXPECT_EQ(text_of(out.bytes), "hola");
  EXPECT_EQ(w.channel_data(0x4002, "hola").kind, ClientOutcome::Kind::none);

  auto back = w.from_peer(peer_a, "adiós");
  ASSERT_TRUE(back);
  auto cd = parse_channel_data(*back);
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->channel, 0x4001);
  EXPECT_EQ(text_of(cd->data), "adiós");
  // The same address from another port is not the channel's peer: it gets a Data indication.
  auto other_port = w.from_peer(Endpoint(peer_a.address(), 6999), "x");
  ASSERT_TRUE(other_port);
  EXPECT_TRUE(parse_stun(*other_port));

  // The binding's permission lapses after five minutes; rebinding refreshes both.
  w.now.mono += Lifetimes::permission;
  EXPECT_EQ(w.channel_data(0x4001, "x").kind, ClientOutcome::Kind::none);
  EXPECT_FALSE(w.from_peer(peer_a, "x"));
  ASSERT_EQ(w.bind(0x4001, peer_a).code(), 0);
  EXPECT_EQ(w.channel_data(0x4001, "x").kind, ClientOutcome::Kind::to_peer);
  // The channel itself lasts ten minutes; a permission alone then gives Data indications.
  w.now.mono += Lifetimes::channel - 1;
  ASSERT_EQ(w.permit(peer_a).code(), 0);
  EXPECT_EQ(w.channel_data(0x4001, "x").kind, ClientOutcome::Kind::to_peer);
  w.now.mono += 1;
  EXPECT_EQ(w.channel_data(0x4001, "x").kind, ClientOutcome::Kind::none);
  auto plain = w.from_peer(peer_a, "x");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(parse_stun(*plain));
}

TEST(TurnService, ExpiryEndsAllocationsAndFreesTheirPorts) {
  World w;
  ASSERT_EQ(w.allocate().code(), 0);
  w.client = Endpoint(w.client.address(), 40001);
  ASSERT_EQ(w.allocate([](StunWriter& s) { s.add_u32(attr::lifetime, 1200); }).code(), 0);
  w.service.expire(w.now.mono + 599);
  EXPECT_EQ(w.service.allocations(), 2u);
  w.service.expire(w.now.mono + 600);
  EXPECT_EQ(w.service.allocations(), 1u);
  EXPECT_EQ(w.ports.closed, std::vector<RelayHandle>{0});
  w.service.clear();
  EXPECT_EQ(w.service.allocations(), 0u);
  EXPECT_EQ(w.ports.closed, (std::vector<RelayHandle>{0, 1}));
}

TEST(TurnService, NewAllocationsAnnounceTheCurrentPublicAddress) {
  World w;
  auto first = w.allocate();
  w.public_ip = ip::make_address("203.0.113.99");
  w.client = Endpoint(w.client.address(), 40001);
  auto second = w.allocate();
  EXPECT_EQ(first.address(attr::xor_relayed_address)->address(), ip::make_address("203.0.113.5"));
  EXPECT_EQ(second.address(attr::xor_relayed_address)->address(), ip::make_address("203.0.113.99"));
  // The first keeps its address: its retransmission is answered as before.
}

TEST(TurnService, RestCredentials) {
  struct Row {
    const char* user;
    std::optional<std::uint64_t> expiry;
  };
  const Row rows[] = {{"1700003600", 1700003600u},
                      {"1700003600:alicia", 1700003600u},
                      {"0", 0u},
                      {"18446744073709551615", 18446744073709551615u},
                      {"18446744073709551616", std::nullopt},
                      {"", std::nullopt},
                      {":1700003600", std::nullopt},
                      {"+1700003600", std::nullopt},
                      {"1700003600x", std::nullopt},
                      {"alicia", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(rest_user_expiry(row.user), row.expiry) << row.user;
  // Base64(HMAC-SHA1("0123456789abcdef", "1700003600")), computed independently.
  EXPECT_EQ(rest_password(secret, "1700003600"), "/sLso2PKU+Ln3XZgaiQou1p5/Mc=");
  EXPECT_TRUE(rest_user_valid("1700003600", 1700003600));
  EXPECT_FALSE(rest_user_valid("1700003600", 1700003601));
}

}  // namespace
}  // namespace tervol::server::turn
