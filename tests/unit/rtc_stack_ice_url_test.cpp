#include <gtest/gtest.h>

#include "platform/rtc_stack/ice_servers.hpp"

namespace rtc = tervol::rtc;

namespace rtc_stack = tervol::rtc_stack;

TEST(IceUrl, parses_and_rejects) {
  struct Row {
    const char* url;
    std::optional<rtc_stack::IceUrl> expected;
  };
  const Row rows[] = {
      {"stun:stun.example.org:19302", rtc_stack::IceUrl{"stun", "stun.example.org", 19302, ""}},
      {"stun:stun.example.org", rtc_stack::IceUrl{"stun", "stun.example.org", 3478, ""}},
      {"stuns:a.example", rtc_stack::IceUrl{"stuns", "a.example", 5349, ""}},
      {"turn:127.0.0.1:3478?transport=udp",
       rtc_stack::IceUrl{"turn", "127.0.0.1", 3478, "transport=udp"}},
      {"turns:turn.example:443?transport=tcp",
       rtc_stack::IceUrl{"turns", "turn.example", 443, "transport=tcp"}},
      {"turn:[::1]:3479", rtc_stack::IceUrl{"turn", "::1", 3479, ""}},
      {"turn:[2001:db8::1]", rtc_stack::IceUrl{"turn", "2001:db8::1", 3478, ""}},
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
    EXPECT_EQ(rtc_stack::parse_ice_url(row.url), row.expected) << row.url;
  }
}
