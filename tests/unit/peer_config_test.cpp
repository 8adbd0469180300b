#include <gtest/gtest.h>

#include <cstdlib>

#include "session/peer.hpp"

namespace webrtc = tervol::platform::webrtc;
using tervol::session::default_stun_servers;
using tervol::session::peer_config;

TEST(PeerConfig, builtin_stun_servers) {
  const auto servers = default_stun_servers();
  ASSERT_EQ(servers.size(), 4u);
  const std::uint16_t ports[] = {19302, 19302, 3478, 3478};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ASSERT_EQ(servers[i].urls.size(), 1u);
    const auto url = webrtc::parse_ice_url(servers[i].urls[0]);
    ASSERT_TRUE(url) << servers[i].urls[0];
    EXPECT_EQ(url->scheme, "stun");
    EXPECT_EQ(url->port, ports[i]);
    EXPECT_TRUE(url->query.empty());
    EXPECT_TRUE(servers[i].username.empty());
    EXPECT_TRUE(servers[i].credential.empty());
    EXPECT_EQ(servers[i].credential_kind, webrtc::CredentialKind::none);
  }
}

TEST(PeerConfig, signalled_servers_follow_the_builtin_ones) {
  ::unsetenv("TERVOL_FORCE_RELAY");
  EXPECT_EQ(peer_config({}).ice_servers, default_stun_servers());

  const webrtc::IceServer turn{{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478"},
                               "1700000000", "c2VjcmV0", webrtc::CredentialKind::password};
  const auto config = peer_config({turn, turn});
  ASSERT_EQ(config.ice_servers.size(), 6u);
  EXPECT_EQ(config.ice_servers[4], turn);
  EXPECT_EQ(config.ice_servers[5], turn);
}

TEST(PeerConfig, force_relay_switch_is_read_at_each_call) {
  struct Row {
    const char* value;  // null: unset
    webrtc::IcePolicy policy;
  };
  const Row rows[] = {
      {"1", webrtc::IcePolicy::relay},   {"si", webrtc::IcePolicy::relay},
      {"true", webrtc::IcePolicy::relay}, {nullptr, webrtc::IcePolicy::all},
      {"", webrtc::IcePolicy::all},       {"TRUE", webrtc::IcePolicy::all},
      {"Si", webrtc::IcePolicy::all},     {" 1", webrtc::IcePolicy::all},
      {"1 ", webrtc::IcePolicy::all},     {"0", webrtc::IcePolicy::all},
      {"yes", webrtc::IcePolicy::all},
  };
  for (const auto& row : rows) {
    if (row.value == nullptr) {
      ::unsetenv("TERVOL_FORCE_RELAY");
    } else {
      ::setenv("TERVOL_FORCE_RELAY", row.value, 1);
    }
    EXPECT_EQ(peer_config({}).policy, row.policy) << (row.value ? row.value : "(unset)");
  }
  ::unsetenv("TERVOL_FORCE_RELAY");
}
