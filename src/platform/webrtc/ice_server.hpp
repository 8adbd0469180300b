#pragma once
// The URI forms webrtcbin takes ICE servers in (their URLs are parsed as the own stack does).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtc_stack/ice_servers.hpp"
#include "rtc/ice_server.hpp"

namespace tervol::platform::webrtc {

using rtc_stack::IceUrl;
using rtc_stack::parse_ice_url;

// The URI form webrtcbin takes: "stun://host:port" and "turn(s)://USER:PASS@host:port[?query]"
// with USER and PASS percent-escaped to RFC 3986 unreserved characters (TURN REST credentials
// are Base64 and contain "+", "/" and "="); IPv6 hosts in brackets.
[[nodiscard]] std::string stack_stun_uri(const IceUrl& url);
[[nodiscard]] std::string stack_turn_uri(const IceUrl& url, std::string_view username,
                                         std::string_view credential);

}  // namespace tervol::platform::webrtc
