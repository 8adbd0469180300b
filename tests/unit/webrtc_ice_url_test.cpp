#include <gtest/gtest.h>

#include "platform/webrtc/ice_server.hpp"

namespace rtc = tervol::rtc;

namespace webrtc = tervol::platform::webrtc;

TEST(IceUrl, parses_and_rejects) {
  struct Row {
    const char* url;
    std::optional<webrtc::IceUrl> expected;
  };
  const Row rows[] = {
      {"stun:stun.example.org:19302", webrtc::IceUrl{"stun", "stun.example.org", 19302, ""}},
      {"stun:stun.example.org", webrtc::IceUrl{"stun", "stun.example.org", 3478, ""}},
      {"stuns:a.example", webrtc::IceUrl{"stuns", "a.example", 5349, ""}},
      {"turn:127.0.0.1:3478?transport=udp",
       webrtc::IceUrl{"turn", "127.0.0.1", 3478, "transport=udp"}},
      {"turns:turn.example:443?transport=tcp",
       webrtc::IceUrl{"turns", "turn.example", 443, "transport=tcp"}},
      {"turn:[::1]:3479", webrtc::IceUrl{"turn", "::1", 3479, ""}},
      {"turn:[2001:db8::1]", webrtc::IceUrl{"turn", "2001:db8::1", 3478, ""}},
      {"http://example.org", std::nullopt},
      {"stun:", std::nullopt},
      {"stun://host:3478", std::nullopt},
      {"turn:user:pass@host:3478", std::nullopt},
      {"turn:host:0", std::nullopt},
      {"turn:host:65536", std::nullopt},
      {"turn:host:12a", std::nullopt},
      {"turn:host:", std::nullopt},
      {"turn:::1:3478", std::nullopt},
      {"turn:[::1", std::nullopt},
      {"turn:[::1]x", std::nullopt},
      {"TURN:host", std::nullopt},
      {"host:3478", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(webrtc::parse_ice_url(row.url), row.expected) << row.url;
  }
}

TEST(IceUrl, builds_stack_uris) {
  const auto turn = *webrtc::parse_ice_url("turn:127.0.0.1:3478?transport=udp");
  EXPECT_EQ(webrtc::stack_turn_uri(turn, "1700000000", "k+/="),
            "turn://1700000000:k%2B%2F%3D@127.0.0.1:3478?transport=udp");
  const auto turns = *webrtc::parse_ice_url("turns:[::1]:5349");
  EXPECT_EQ(webrtc::stack_turn_uri(turns, "u", "p"), "turns://u:p@[::1]:5349");
  EXPECT_EQ(webrtc::stack_turn_uri(turns, "a:b@c", "ñ"), "turns://a%3Ab%40c:%C3%B1@[::1]:5349");
  EXPECT_EQ(webrtc::stack_stun_uri(*webrtc::parse_ice_url("stun:stun.example.org")),
            "stun://stun.example.org:3478");
}
