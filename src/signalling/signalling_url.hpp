#pragma once
// The signalling server URL read into what opening the WebSocket needs. The URL is used exactly
// as given: nothing is trimmed or completed.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tervol::signalling {

struct SignallingUrl {
  bool tls = false;         // "wss"
  std::string host;         // for resolving and certificate checks (IPv6 without brackets)
  bool host_is_ip = false;  // an IPv4 or IPv6 literal: checked as an address, no SNI
  std::uint16_t port = 0;   // the URL's own, else 80 (ws) or 443 (wss)
  std::string host_header;  // the authority as written, without user info: host[:port]
  std::string target;       // path and query, "/" when the URL has no path

  friend bool operator==(const SignallingUrl&, const SignallingUrl&) = default;
};

// Fails (cause text for logs only) on anything that is no valid ws/wss URL with a host.
[[nodiscard]] core::Result<SignallingUrl> parse_signalling_url(std::string_view url);

}  // namespace tervol::signalling
