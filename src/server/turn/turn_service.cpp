#include "server/turn/turn_service.hpp"

#include <vector>

#include "core/crypto.hpp"
#include "server/turn/channel_data.hpp"
#include "server/turn/peer_policy.hpp"
#include "server/turn/stun_writer.hpp"

namespace tervol::server::turn {

namespace {

namespace ip = boost::asio::ip;

constexpr std::uint8_t udp_protocol = 17;
constexpr std::size_t max_username = 512;  // RFC 5389 §15.3: less than 513 bytes
// The largest payload whose Data indication still has a valid 16-bit length.
constexpr std::size_t max_relayed_payload = 0xFFFF - (4 + 20 + 4 + 3);

std::string_view reason(int code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 420: return "Unknown Attribute";
    case 437: return "Allocation Mismatch";
    case 438: return "Stale Nonce";
    case 440: return "Address Family not Supported";
    case 441: return "Wrong Credentials";
    case 442: return "Unsupported Transport Protocol";
    case 443: return "Peer Address Family Mismatch";
    case 486: return "Allocation Quota Reached";
    case 508: return "Insufficient Capacity";
    default: return "Error";
  }
}

Endpoint as_seen(const Endpoint& client) { return Endpoint(unmapped(client.address()), client.port()); }

// REQUESTED-ADDRESS-FAMILY when present: IPv4 or not, or malformed.
struct FamilyRequest {
  bool malformed = false;
  std::optional<bool> v4;
};
FamilyRequest requested_family(const StunMessage& m) {
  auto a = m.find(attr::requested_address_family);
  if (!a) return {};
  auto family = decode_address_family(a->value);
  if (!family || (*family != 0x01 && *family != 0x02)) return {true, std::nullopt};
  return {false, *family == 0x01};
}

// LIFETIME when present: nothing when absent, an error when malformed.
struct LifetimeRequest {
  bool malformed = false;
  std::optional<std::uint32_t> seconds;
};
LifetimeRequest requested_lifetime(const StunMessage& m) {
  auto a = m.find(attr::lifetime);
  if (!a) return {};
  auto v = decode_u32(a->value);
  return v ? LifetimeRequest{false, *v} : LifetimeRequest{true, std::nullopt};
}

}  // namespace

TurnService::TurnService(std::shared_ptr<TurnShared> shared, RelayPorts& ports)
    : shared_(std::move(shared)), ports_(ports) {
  std::array<std::uint8_t, 8> seed{};
  core::random_fill(seed);
  id_state_ = 0;
  for (auto b : seed) id_state_ = (id_state_ << 8) | b;
  id_state_ |= 1;
}

TransactionId TurnService::next_transaction() {
  // xorshift64*: Data indications need distinct transaction IDs, not secret ones.
  TransactionId id{};
  for (std::size_t i = 0; i < id.size(); i += 4) {
    id_state_ ^= id_state_ >> 12;
    id_state_ ^= id_state_ << 25;
    id_state_ ^= id_state_ >> 27;
    const auto v = static_cast<std::uint32_t>((id_state_ * 0x2545F4914F6CDD1DULL) >> 32);
    write_u32(id.data() + i, v);
  }
  return id;
}

ClientOutcome TurnService::on_client_datagram(Bytes d, const Endpoint& client, const ip::address& local,
                                              const TurnClock& now) {
  if (looks_like_channel_data(d)) return from_client_channel(d, client, now.mono);
  auto m = parse_stun(d);
  if (!m) return {};
  if (m->cls == StunClass::indication) {
    return m->method == method::send ? send_indication(*m, client, now.mono) : ClientOutcome{};
  }
  if (m->cls != StunClass::request) return {};
  Bytes answer;
  switch (m->method) {
    case method::binding: answer = binding(*m, client); break;
    case method::allocate: answer = allocate(*m, client, local, now); break;
    case method::refresh: answer = refresh(*m, client, now); break;
    case method::create_permission: answer = create_permission(*m, client, now); break;
    case method::channel_bind: answer = channel_bind(*m, client, now); break;
    default: answer = error(*m, 400, nullptr); break;
  }
  if (answer.empty()) return {};
  return {ClientOutcome::Kind::reply, answer, 0, {}};
}

ClientOutcome TurnService::from_client_channel(Bytes d, const Endpoint& client, std::uint64_t now) {
  auto message = parse_channel_data(d);
  if (!message) return {};
  const Allocation* a = table_.find(client);
  if (a == nullptr) return {};
  const Channel* channel = channel_by_number(*a, message->channel, now);
  if (channel == nullptr || !permitted(*a, channel->peer.address(), now)) return {};
  return {ClientOutcome::Kind::to_peer, message->data, a->relay, channel->peer};
}

ClientOutcome TurnService::send_indication(const StunMessage& m, const Endpoint& client, std::uint64_t now) {
  const Allocation* a = table_.find(client);
  // Indications with attributes the relay does not understand (DONT-FRAGMENT among them) are
  // dropped, as RFC 5389 §7.3.2 says.
  if (a == nullptr || m.unknown_count != 0) return {};
  auto peer_attr = m.find(attr::xor_peer_address);
  auto data = m.find(attr::data);
  if (!peer_attr || !data) return {};
  auto peer = decode_xor_address(peer_attr->value, m.transaction);
  if (!peer || !permitted(*a, peer->address(), now)) return {};
  // The permission is for an address; the port may still be the listener's.
  if (check_peer(*peer, a->relayed.address(), shared_->peers) != PeerVerdict::allowed) return {};
  return {ClientOutcome::Kind::to_peer, data->value, a->relay, *peer};
}

std::optional<PeerOutcome> TurnService::on_peer_datagram(RelayHandle relay, const Endpoint& peer,
                                                         std::span<std::uint8_t> buffer, std::size_t payload,
                                                         std::uint64_t now) {
  const Allocation* a = table_.get(relay);
  if (a == nullptr || payload > max_relayed_payload || !permitted(*a, peer.address(), now)) return std::nullopt;
  if (const Channel* channel = channel_by_peer(*a, peer, now)) {
    return PeerOutcome{a->client, a->local, frame_channel_data(buffer, payload, channel->number)};
  }
  return PeerOutcome{a->client, a->local, frame_data_indication(buffer, payload, peer, next_transaction())};
}

Bytes TurnService::binding(const StunMessage& m, const Endpoint& client) {
  if (m.unknown_count != 0) return unknown_attributes(m, nullptr);
  StunWriter w(reply_, m.method, StunClass::success, m.transaction);
  w.add_xor_address(attr::xor_mapped_address, as_seen(client));
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

TurnService::Auth TurnService::authenticate(const StunMessage& m, const Endpoint& client, const TurnClock& now,
                                            const Allocation* allocation) {
  Auth auth;
  if (!m.has_integrity()) {
    auth.failure = challenge(m, 401, client, now);
    return auth;
  }
  auto user = m.find(attr::username);
  auto realm = m.find(attr::realm);
  auto nonce = m.find(attr::nonce);
  if (!user || !realm || !nonce || user->value.size() > max_username) {
    auth.failure = error(m, 400, nullptr);
    return auth;
  }
  if (shared_->nonces.check(as_text(nonce->value), now.mono, client) != NonceCheck::valid) {
    auth.failure = challenge(m, 438, client, now);
    return auth;
  }
  const std::string_view name = as_text(user->value);
  if (as_text(realm->value) != shared_->realm || !rest_user_valid(name, now.unix)) {
    auth.failure = challenge(m, 401, client, now);
    return auth;
  }
  const bool same_user = allocation != nullptr && allocation->username == name;
  const LongTermKey key =
      same_user ? allocation->key : long_term_key(name, shared_->realm, rest_password(shared_->secret, name));
  if (!integrity_matches(m, key)) {
    auth.failure = challenge(m, 401, client, now);
    return auth;
  }
  if (allocation != nullptr && !same_user) {
    auth.failure = error(m, 441, &key);
    return auth;
  }
  auth.user = name;
  auth.key = key;
  return auth;
}

Bytes TurnService::allocate(const StunMessage& m, const Endpoint& client, const ip::address& local,
                            const TurnClock& now) {
  auto auth = authenticate(m, client, now, nullptr);
  if (!auth.failure.empty()) return auth.failure;
  if (const Allocation* existing = table_.find(client)) {
    // A retransmission gets the same answer; another Allocate on the 5-tuple is a mismatch.
    if (existing->created_by == m.transaction && existing->username == auth.user) {
      return allocate_success(m, *existing, now.mono);
    }
    return error(m, 437, &auth.key);
  }
  if (m.unknown_count != 0) return unknown_attributes(m, &auth.key);

  auto transport_attr = m.find(attr::requested_transport);
  if (!transport_attr) return error(m, 400, &auth.key);
  auto transport = decode_requested_transport(transport_attr->value);
  if (!transport) return error(m, 400, &auth.key);
  if (*transport != udp_protocol) return error(m, 442, &auth.key);

  const ip::address public_ip = shared_->public_ip();
  const auto family = requested_family(m);
  if (family.malformed) return error(m, 400, &auth.key);
  if (family.v4 && *family.v4 != public_ip.is_v4()) return error(m, 440, &auth.key);
  auto lifetime = requested_lifetime(m);
  if (lifetime.malformed) return error(m, 400, &auth.key);
  // EVEN-PORT is honoured; reserving the next port (its R bit) is not offered, and so no
  // RESERVATION-TOKEN handed out can be valid (RFC 8656 §7.2: 508 for both).
  auto even_port = m.find(attr::even_port);
  auto reservation = m.find(attr::reservation_token);
  if (even_port && reservation) return error(m, 400, &auth.key);
  if (even_port && even_port->value.size() != 1) return error(m, 400, &auth.key);
  if (reservation || (even_port && (even_port->value[0] & 0x80) != 0)) return error(m, 508, &auth.key);

  const ip::address client_ip = unmapped(client.address());
  if (!shared_->quota.acquire(auth.user, client_ip)) return error(m, 486, &auth.key);
  auto grant = ports_.open(public_ip, even_port.has_value());
  if (!grant) {
    shared_->quota.release(auth.user, client_ip);
    return error(m, 508, &auth.key);
  }
  Allocation a;
  a.client = client;
  a.local = local;
  a.username = auth.user;
  a.key = auth.key;
  a.created_by = m.transaction;
  a.relay = grant->handle;
  a.relayed = grant->relayed;
  a.expires = now.mono + granted_lifetime(lifetime.seconds);
  return allocate_success(m, table_.insert(std::move(a)), now.mono);
}

Bytes TurnService::allocate_success(const StunMessage& m, const Allocation& a, std::uint64_t now) {
  StunWriter w(reply_, m.method, StunClass::success, m.transaction);
  w.add_xor_address(attr::xor_relayed_address, a.relayed);
  w.add_u32(attr::lifetime, static_cast<std::uint32_t>(a.expires > now ? a.expires - now : 0));
  w.add_xor_address(attr::xor_mapped_address, as_seen(a.client));
  w.add_integrity(a.key);
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

TurnService::OnAllocation TurnService::on_allocation(const StunMessage& m, const Endpoint& client,
                                                    const TurnClock& now) {
  OnAllocation in;
  in.allocation = table_.find(client);
  in.auth = authenticate(m, client, now, in.allocation);
  if (!in.auth.failure.empty()) {
    in.answer = in.auth.failure;
  } else if (in.allocation == nullptr) {
    in.answer = error(m, 437, &in.auth.key);
  } else if (m.unknown_count != 0) {
    in.answer = unknown_attributes(m, &in.auth.key);
  }
  return in;
}

Bytes TurnService::refresh(const StunMessage& m, const Endpoint& client, const TurnClock& now) {
  auto in = on_allocation(m, client, now);
  if (!in.answer.empty()) return in.answer;
  Allocation* a = in.allocation;
  const Auth& auth = in.auth;
  const auto family = requested_family(m);
  if (family.malformed) return error(m, 400, &auth.key);
  if (family.v4 && *family.v4 != a->relayed.address().is_v4()) return error(m, 443, &auth.key);
  auto lifetime = requested_lifetime(m);
  if (lifetime.malformed) return error(m, 400, &auth.key);
  if (lifetime.seconds == 0u) {
    if (auto gone = table_.remove(a->relay)) end_allocation(*gone);
    return success(m, auth.key, 0);
  }
  const std::uint64_t granted = granted_lifetime(lifetime.seconds);
  a->expires = now.mono + granted;
  return success(m, auth.key, static_cast<std::uint32_t>(granted));
}

Bytes TurnService::create_permission(const StunMessage& m, const Endpoint& client, const TurnClock& now) {
  auto in = on_allocation(m, client, now);
  if (!in.answer.empty()) return in.answer;
  Allocation* a = in.allocation;
  const Auth& auth = in.auth;

  // Every peer is checked before any permission is installed: a refused request changes nothing.
  std::vector<ip::address> peers;
  int refusal = 0;
  m.for_each(attr::xor_peer_address, [&](Bytes value) {
    auto peer = decode_xor_address(value, m.transaction);
    if (!peer) {
      refusal = refusal ? refusal : 400;
      return;
    }
    switch (check_peer(peer->address(), a->relayed.address(), shared_->peers)) {
      case PeerVerdict::wrong_family: refusal = refusal ? refusal : 443; break;
      case PeerVerdict::forbidden: refusal = refusal ? refusal : 403; break;
      case PeerVerdict::allowed: peers.push_back(peer->address()); break;
    }
  });
  if (refusal == 0 && peers.empty()) refusal = 400;
  if (refusal != 0) return error(m, refusal, &auth.key);

  auto before = a->permissions;
  for (const auto& peer : peers) {
    if (install_permission(*a, peer, now.mono) == Grant::full) {
      a->permissions = std::move(before);
      return error(m, 508, &auth.key);
    }
  }
  return success(m, auth.key);
}

Bytes TurnService::channel_bind(const StunMessage& m, const Endpoint& client, const TurnClock& now) {
  auto in = on_allocation(m, client, now);
  if (!in.answer.empty()) return in.answer;
  Allocation* a = in.allocation;
  const Auth& auth = in.auth;

  auto number_attr = m.find(attr::channel_number);
  auto peer_attr = m.find(attr::xor_peer_address);
  if (!number_attr || !peer_attr) return error(m, 400, &auth.key);
  auto number = decode_channel_number(number_attr->value);
  auto peer = decode_xor_address(peer_attr->value, m.transaction);
  if (!number || !valid_channel_number(*number) || !peer) return error(m, 400, &auth.key);
  switch (check_peer(*peer, a->relayed.address(), shared_->peers)) {
    case PeerVerdict::wrong_family: return error(m, 443, &auth.key);
    case PeerVerdict::forbidden: return error(m, 403, &auth.key);
    case PeerVerdict::allowed: break;
  }
  // The binding also installs a permission: make sure there is room for it first.
  auto permissions = a->permissions;
  if (install_permission(*a, peer->address(), now.mono) == Grant::full) return error(m, 508, &auth.key);
  switch (bind_channel(*a, *number, *peer, now.mono)) {
    case Bind::ok: return success(m, auth.key);
    case Bind::number_taken:
    case Bind::peer_taken: a->permissions = std::move(permissions); return error(m, 400, &auth.key);
    case Bind::full: a->permissions = std::move(permissions); return error(m, 508, &auth.key);
  }
  return error(m, 400, &auth.key);
}

Bytes TurnService::success(const StunMessage& m, const LongTermKey& key, std::optional<std::uint32_t> lifetime) {
  StunWriter w(reply_, m.method, StunClass::success, m.transaction);
  if (lifetime) w.add_u32(attr::lifetime, *lifetime);
  w.add_integrity(key);
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

Bytes TurnService::error(const StunMessage& m, int code, const LongTermKey* key) {
  StunWriter w(reply_, m.method, StunClass::error, m.transaction);
  w.add_error(code, reason(code));
  if (key != nullptr) w.add_integrity(*key);
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

Bytes TurnService::challenge(const StunMessage& m, int code, const Endpoint& client, const TurnClock& now) {
  StunWriter w(reply_, m.method, StunClass::error, m.transaction);
  w.add_error(code, reason(code));
  w.add_text(attr::realm, shared_->realm);
  w.add_text(attr::nonce, shared_->nonces.issue(now.mono, client));
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

Bytes TurnService::unknown_attributes(const StunMessage& m, const LongTermKey* key) {
  StunWriter w(reply_, m.method, StunClass::error, m.transaction);
  w.add_error(420, reason(420));
  w.add_unknown_attributes(m.unknown_types());
  if (key != nullptr) w.add_integrity(*key);
  if (m.has_fingerprint) w.add_fingerprint();
  return w.message();
}

void TurnService::end_allocation(const Allocation& a) {
  ports_.close(a.relay);
  shared_->quota.release(a.username, unmapped(a.client.address()));
}

void TurnService::expire(std::uint64_t now) {
  table_.expire(now, [this](const Allocation& a) { end_allocation(a); });
}

void TurnService::clear() {
  for (RelayHandle relay : table_.handles()) {
    if (auto gone = table_.remove(relay)) end_allocation(*gone);
  }
}

}  // namespace tervol::server::turn
