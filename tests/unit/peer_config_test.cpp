#include <gtest/gtest.h>

#include "platform/rtc_stack/ice_servers.hpp"
#include "session/peer.hpp"
namespace rtc = tervol::rtc;
using tervol::session::default_stun_servers;
using tervol::session::peer_config;

TEST(PeerConfig, builtin_stun_servers) {
  const auto servers = default_stun_servers();
  ASSERT_EQ(servers.size(), 4u);
  const std::uint16_t ports[] = {19302, 19302, 3478, 3478};
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ASSERT_EQ(servers[i].urls.size(), 1u);
    const auto url = tervol::rtc_stack::parse_ice_url(servers[i].urls[0]);
    ASSERT_TRUE(url) << servers[i].urls[0];
    EXPECT_EQ(url->scheme, "stun");
    EXPECT_EQ(url->port, ports[i]);
    EXPECT_TRUE(url->query.empty());
    EXPECT_TRUE(servers[i].username.empty());
    EXPECT_TRUE(servers[i].credential.empty());
    EXPECT_EQ(servers[i].credential_kind, rtc::CredentialKind::none);
  }
}

TEST(PeerConfig, signalled_servers_follow_the_builtin_ones) {
  EXPECT_EQ(peer_config({}, rtc::IcePolicy::all).ice_servers, default_stun_servers());

  const rtc::IceServer turn{{"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478"},
                               "1700000000", "c2VjcmV0", rtc::CredentialKind::password};
  const auto config = peer_config({turn, turn}, rtc::IcePolicy::relay);
  EXPECT_EQ(config.policy, rtc::IcePolicy::relay);
  ASSERT_EQ(config.ice_servers.size(), 6u);
  EXPECT_EQ(config.ice_servers[4], turn);
  EXPECT_EQ(config.ice_servers[5], turn);
}
