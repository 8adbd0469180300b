#pragma once
// The URL rules webrtcbin applies to ICE servers, and the URI forms it takes them in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/ice_server.hpp"

namespace tervol::platform::webrtc {

// A parsed ICE URL (RFC 7064 / RFC 7065): scheme, host (IPv6 without brackets), port (the
// scheme's default when absent) and the query without "?".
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

// The URI form webrtcbin takes: "stun://host:port" and "turn(s)://USER:PASS@host:port[?query]"
// with USER and PASS percent-escaped to RFC 3986 unreserved characters (TURN REST credentials
// are Base64 and contain "+", "/" and "="); IPv6 hosts in brackets.
[[nodiscard]] std::string stack_stun_uri(const IceUrl& url);
[[nodiscard]] std::string stack_turn_uri(const IceUrl& url, std::string_view username,
                                         std::string_view credential);

}  // namespace tervol::platform::webrtc
