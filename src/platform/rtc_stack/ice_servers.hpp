#pragma once
// From a connection's ICE server list to what the ICE agent takes: URLs parsed (RFC 7064 / RFC
// 7065), names looked up, the STUN server and the UDP TURN relays picked out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/rtc_stack/ice_transport.hpp"
#include "rtc/peer_connection.hpp"

namespace tervol::rtc_stack {

// A parsed ICE URL: scheme, host (IPv6 without brackets), port (the scheme's default when
// absent) and the query without "?".
struct IceUrl {
  std::string scheme;  // "stun", "stuns", "turn" or "turns"
  std::string host;
  std::uint16_t port = 0;
  std::string query;

  bool operator==(const IceUrl&) const = default;
};

// Nothing when the URL does not parse: unknown scheme, empty host, "//" after the scheme,
// a port that is not 1..65535, user information in the URL.
[[nodiscard]] std::optional<IceUrl> parse_ice_url(std::string_view url);

// A numeric address for `host` (IPv4 preferred), or nothing when it does not resolve. Blocks
// for the lookup. libnice resolves STUN names itself but never finishes gathering when that
// fails (a computer without DNS, a network namespace); handing it numbers avoids that.
[[nodiscard]] std::optional<std::string> numeric_host(const std::string& host);

// The loopback addresses when no running interface (up, with a carrier) has any other address,
// else nothing. libnice never gathers on loopback by itself, nor on an interface without a
// carrier, so such a computer would gather nothing.
[[nodiscard]] std::vector<std::string> loopback_if_alone();

// A connection's ICE servers sorted: the first STUN URL (one STUN server is enough) and every
// TURN URL with its server. Every URL must parse, and a TURN URL needs a username, a credential
// and the password kind.
struct IceServerUrls {
  std::optional<IceUrl> stun;
  std::vector<std::pair<IceUrl, const rtc::IceServer*>> turn;  // into the config read
};
[[nodiscard]] core::Result<IceServerUrls> sort_ice_servers(const rtc::PeerConfig& config);

// The agent's servers, checked as sort_ice_servers does: the first STUN URL and every UDP TURN
// URL (libnice is given UDP relays only; turns: and transport=tcp are left out). A server whose
// name does not resolve is left out, as one that does not answer would be. Blocks for the
// lookups.
[[nodiscard]] core::Result<IceConfig> ice_config_for(const rtc::PeerConfig& config);

}  // namespace tervol::rtc_stack
