#pragma once
// The TURN server's protocol logic for one shard (RFC 8656 over UDP, long-term credentials of
// RFC 5389 §10.2 with the REST user names): it reads a client's datagram and answers it, or says
// which peer its data goes to; it frames a peer's datagram for the client. No sockets and no
// clock: relay sockets come from the RelayPorts it is given, and every call is told the time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/turn/allocation_quota.hpp"
#include "server/turn/allocation_table.hpp"
#include "server/turn/peer_policy.hpp"
#include "server/turn/rest_credentials.hpp"
#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

struct TurnClock {
  std::uint64_t mono = 0;  // monotonic seconds: lifetimes and nonces
  std::uint64_t unix = 0;  // Unix seconds: expiry of the user names
};

struct RelayGrant {
  RelayHandle handle = 0;
  Endpoint relayed;  // the public IP with the relay socket's port
};

// Relay sockets, as the I/O layer opens them.
class RelayPorts {
 public:
  virtual ~RelayPorts() = default;
  // A relay socket in the family of `public_ip`, announced with that IP, at an even port when
  // asked; nothing when no port of the range could be bound. Handles are small numbers, reused
  // once closed.
  virtual std::optional<RelayGrant> open(const boost::asio::ip::address& public_ip, bool even_port) = 0;
  virtual void close(RelayHandle handle) = 0;
};

// What every shard of one relay shares.
struct TurnShared {
  explicit TurnShared(QuotaLimits limits = {}) : quota(limits) {}

  std::string realm;
  std::string secret;
  NonceKeeper nonces;
  AllocationQuota quota;
  PeerPolicy peers;
  std::function<boost::asio::ip::address()> public_ip;  // the current public address
};

struct ClientOutcome {
  enum class Kind { none, reply, to_peer };
  Kind kind = Kind::none;
  Bytes bytes;          // reply: the answer (valid until the next call); to_peer: the payload
  RelayHandle relay = 0;
  Endpoint peer;
};

struct PeerOutcome {
  Endpoint client;
  boost::asio::ip::address local;  // the address to send from (unspecified: the socket's own)
  Bytes bytes;                     // the framed message, inside the caller's buffer
};

class TurnService {
 public:
  TurnService(std::shared_ptr<TurnShared> shared, RelayPorts& ports);

  // A datagram from a client on the listener, sent to `local` (unspecified when the socket does
  // not say). `datagram` must stay valid while the outcome is used (a to_peer payload points
  // into it).
  [[nodiscard]] ClientOutcome on_client_datagram(Bytes datagram, const Endpoint& client,
                                                 const boost::asio::ip::address& local, const TurnClock& now);

  // A datagram of `payload` bytes from a peer on a relay socket, received at
  // buffer[frame_room…] with frame_tail spare bytes after it; nothing when it must be dropped.
  [[nodiscard]] std::optional<PeerOutcome> on_peer_datagram(RelayHandle relay, const Endpoint& peer,
                                                            std::span<std::uint8_t> buffer, std::size_t payload,
                                                            std::uint64_t now);

  // Ends expired allocations (closing their relay sockets) and drops stale permissions and
  // channels.
  void expire(std::uint64_t now);
  // Ends every allocation.
  void clear();

  [[nodiscard]] std::size_t allocations() const { return table_.size(); }

 private:
  struct Auth {
    Bytes failure;  // the answer when authentication failed
    std::string user;
    LongTermKey key{};
  };
  // A request on the client's allocation once authenticated and checked for attributes it does
  // not understand; `answer` is set when the request ends there (401/438/437/420…).
  struct OnAllocation {
    Allocation* allocation = nullptr;
    Auth auth;
    Bytes answer;
  };

  ClientOutcome from_client_channel(Bytes datagram, const Endpoint& client, std::uint64_t now);
  ClientOutcome send_indication(const StunMessage& m, const Endpoint& client, std::uint64_t now);
  Bytes binding(const StunMessage& m, const Endpoint& client);
  Bytes allocate(const StunMessage& m, const Endpoint& client, const boost::asio::ip::address& local,
               const TurnClock& now);
  Bytes refresh(const StunMessage& m, const Endpoint& client, const TurnClock& now);
  Bytes create_permission(const StunMessage& m, const Endpoint& client, const TurnClock& now);
  Bytes channel_bind(const StunMessage& m, const Endpoint& client, const TurnClock& now);

  Auth authenticate(const StunMessage& m, const Endpoint& client, const TurnClock& now, const Allocation* allocation);
  OnAllocation on_allocation(const StunMessage& m, const Endpoint& client, const TurnClock& now);
  Bytes allocate_success(const StunMessage& m, const Allocation& a, std::uint64_t now);
  Bytes success(const StunMessage& m, const LongTermKey& key, std::optional<std::uint32_t> lifetime = std::nullopt);
  Bytes error(const StunMessage& m, int code, const LongTermKey* key);
  Bytes challenge(const StunMessage& m, int code, const Endpoint& client, const TurnClock& now);
  Bytes unknown_attributes(const StunMessage& m, const LongTermKey* key);
  void end_allocation(const Allocation& a);
  TransactionId next_transaction();

  std::shared_ptr<TurnShared> shared_;
  RelayPorts& ports_;
  AllocationTable table_;
  std::array<std::uint8_t, 512> reply_{};
  std::uint64_t id_state_;
};

}  // namespace tervol::server::turn
