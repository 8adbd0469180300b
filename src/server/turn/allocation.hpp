#pragma once
// One TURN allocation (RFC 8656 §2.2): its client, its credentials, its relayed address and the
// permissions and channels that let peers in, each with its own expiry. Times are monotonic
// seconds. Permissions and channels are short flat lists: a WebRTC client has a handful, and a
// linear scan of a few entries beats any map on the data path.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "server/turn/stun_integrity.hpp"
#include "server/turn/stun_message.hpp"

namespace tervol::server::turn {

using RelayHandle = std::uint32_t;

struct Lifetimes {
  static constexpr std::uint64_t allocation_default = 600;
  static constexpr std::uint64_t allocation_max = 3600;
  static constexpr std::uint64_t permission = 300;
  static constexpr std::uint64_t channel = 600;
  // A channel number and its peer stay reserved this long after the binding expires (§12).
  static constexpr std::uint64_t channel_cooldown = 300;
};

// Bounds on what one allocation may hold; beyond them requests get 508.
inline constexpr std::size_t max_permissions = 64;
inline constexpr std::size_t max_channels = 64;

struct Permission {
  boost::asio::ip::address peer;
  std::uint64_t expires = 0;
};

struct Channel {
  std::uint16_t number = 0;
  Endpoint peer;
  std::uint64_t expires = 0;
};

struct Allocation {
  Endpoint client;
  boost::asio::ip::address local;  // the server address the client writes to (unspecified: the socket's own)
  std::string username;
  LongTermKey key{};
  TransactionId created_by{};  // the Allocate transaction, to answer its retransmissions alike
  RelayHandle relay = 0;
  Endpoint relayed;            // the announced address: the public IP and the relay port
  std::uint64_t expires = 0;
  std::vector<Permission> permissions;
  std::vector<Channel> channels;
};

// The lifetime an Allocate or Refresh gets for a requested LIFETIME (absent: the default):
// at least the default, at most the maximum (RFC 8656 §7.2, §7.3). Zero is the caller's case.
[[nodiscard]] std::uint64_t granted_lifetime(std::optional<std::uint32_t> requested);

[[nodiscard]] bool permitted(const Allocation& a, const boost::asio::ip::address& peer, std::uint64_t now);

enum class Grant { ok, full };
// Installs or refreshes the permission for the peer's IP address.
[[nodiscard]] Grant install_permission(Allocation& a, const boost::asio::ip::address& peer, std::uint64_t now);

enum class Bind { ok, number_taken, peer_taken, full };
// Binds or refreshes a channel: a number stays with its peer, and a peer with its number, while
// bound and during the cool-down after.
[[nodiscard]] Bind bind_channel(Allocation& a, std::uint16_t number, const Endpoint& peer, std::uint64_t now);

// The live channel with that number, or to exactly that peer (address and port).
[[nodiscard]] const Channel* channel_by_number(const Allocation& a, std::uint16_t number, std::uint64_t now);
[[nodiscard]] const Channel* channel_by_peer(const Allocation& a, const Endpoint& peer, std::uint64_t now);

// Drops permissions that have expired and channels whose cool-down has passed.
void sweep(Allocation& a, std::uint64_t now);

}  // namespace tervol::server::turn
