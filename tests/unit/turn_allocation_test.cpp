#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/turn/allocation_quota.hpp"
#include "server/turn/allocation_table.hpp"

namespace tervol::server::turn {
namespace {

namespace ip = boost::asio::ip;

Allocation allocation(RelayHandle relay, std::uint16_t client_port, std::uint64_t expires) {
  Allocation a;
  a.client = Endpoint(ip::make_address("198.51.100.20"), client_port);
  a.username = "1700003600";
  a.relay = relay;
  a.expires = expires;
  return a;
}

TEST(TurnAllocation, GrantedLifetime) {
  struct Row {
    std::optional<std::uint32_t> requested;
    std::uint64_t granted;
  };
  const Row rows[] = {{std::nullopt, 600}, {1, 600},       {599, 600},         {600, 600},
                      {601, 601},          {3600, 3600},   {3601, 3600},       {0xFFFFFFFFu, 3600}};
  for (const auto& row : rows) EXPECT_EQ(granted_lifetime(row.requested), row.granted);
}

TEST(TurnAllocation, PermissionsAreByAddressAndExpire) {
  Allocation a = allocation(0, 1, 1000);
  const auto peer = ip::make_address("203.0.113.7");
  EXPECT_FALSE(permitted(a, peer, 10));
  ASSERT_EQ(install_permission(a, peer, 10), Grant::ok);
  EXPECT_TRUE(permitted(a, peer, 10 + Lifetimes::permission - 1));
  EXPECT_FALSE(permitted(a, peer, 10 + Lifetimes::permission));
  ASSERT_EQ(install_permission(a, peer, 200), Grant::ok);  // a refresh, not a second entry
  EXPECT_EQ(a.permissions.size(), 1u);
  EXPECT_TRUE(permitted(a, peer, 10 + Lifetimes::permission));
  sweep(a, 200 + Lifetimes::permission);
  EXPECT_TRUE(a.permissions.empty());
}

TEST(TurnAllocation, ChannelsKeepTheirPeerThroughTheCooldown) {
  const Endpoint p1(ip::make_address("203.0.113.7"), 5000);
  const Endpoint p2(ip::make_address("203.0.113.8"), 5000);
  Allocation a = allocation(0, 1, 100000);
  ASSERT_EQ(bind_channel(a, 0x4000, p1, 0), Bind::ok);
  EXPECT_EQ(channel_by_number(a, 0x4000, 0)->peer, p1);
  EXPECT_EQ(channel_by_peer(a, p1, 0)->number, 0x4000);
  EXPECT_FALSE(channel_by_peer(a, Endpoint(p1.address(), 5001), 0));
  EXPECT_FALSE(channel_by_number(a, 0x4000, Lifetimes::channel));
  EXPECT_EQ(bind_channel(a, 0x4000, p2, Lifetimes::channel), Bind::number_taken);
  EXPECT_EQ(bind_channel(a, 0x4001, p1, Lifetimes::channel), Bind::peer_taken);
  sweep(a, Lifetimes::channel + Lifetimes::channel_cooldown - 1);
  EXPECT_EQ(a.channels.size(), 1u);
  sweep(a, Lifetimes::channel + Lifetimes::channel_cooldown);
  EXPECT_TRUE(a.channels.empty());
  EXPECT_EQ(bind_channel(a, 0x4000, p2, Lifetimes::channel + Lifetimes::channel_cooldown), Bind::ok);
}

TEST(TurnAllocation, TableFindsByClientAndByRelay) {
  AllocationTable table;
  table.insert(allocation(3, 1000, 600));
  table.insert(allocation(0, 1001, 900));
  EXPECT_EQ(table.size(), 2u);
  ASSERT_TRUE(table.find(Endpoint(ip::make_address("198.51.100.20"), 1000)));
  EXPECT_EQ(table.find(Endpoint(ip::make_address("198.51.100.20"), 1000))->relay, 3u);
  EXPECT_FALSE(table.find(Endpoint(ip::make_address("198.51.100.21"), 1000)));
  EXPECT_EQ(table.get(0)->client.port(), 1001);
  EXPECT_FALSE(table.get(1));
  EXPECT_FALSE(table.get(99));

  std::vector<RelayHandle> ended;
  table.expire(599, [&](const Allocation& a) { ended.push_back(a.relay); });
  EXPECT_TRUE(ended.empty());
  table.expire(600, [&](const Allocation& a) { ended.push_back(a.relay); });
  EXPECT_EQ(ended, std::vector<RelayHandle>{3});
  EXPECT_FALSE(table.find(Endpoint(ip::make_address("198.51.100.20"), 1000)));
  EXPECT_FALSE(table.remove(3));
  ASSERT_TRUE(table.remove(0));
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.handles().empty());
}

TEST(TurnAllocation, QuotaTable) {
  AllocationQuota quota(QuotaLimits{.per_user = 2, .per_address = 3});
  const auto a = ip::make_address("198.51.100.20");
  const auto b = ip::make_address("198.51.100.21");
  struct Row {
    const char* user;
    ip::address client;
    bool acquire;  // false: release
    bool granted;
  };
  const Row rows[] = {
      {"u1", a, true, true},  {"u1", a, true, true},   {"u1", b, true, false},  // user cap
      {"u2", a, true, true},  {"u3", a, true, false},                           // address cap
      {"u3", b, true, true},  {"u1", a, false, true},  {"u3", a, true, true},   // a release frees both
      {"u1", b, true, true},  {"u1", b, true, false},
  };
  int step = 0;
  for (const auto& row : rows) {
    if (row.acquire) {
      EXPECT_EQ(quota.acquire(row.user, row.client), row.granted) << "step " << step;
    } else {
      quota.release(row.user, row.client);
    }
    ++step;
  }
}

TEST(TurnAllocation, QuotaLimitsFollowTheRange) {
  struct Row {
    std::size_t ports;
    std::size_t per_address;
    std::size_t reserved;
  };
  const Row rows[] = {{848, 106, 212}, {200, 25, 50}, {5000, 128, 1250}, {10, 4, 2}, {1, 4, 0}};
  for (const auto& row : rows) {
    const auto limits = QuotaLimits::for_range(row.ports);
    EXPECT_EQ(limits.per_address, row.per_address) << row.ports;
    EXPECT_EQ(limits.reserved, row.reserved) << row.ports;
    EXPECT_EQ(limits.capacity, row.ports) << row.ports;
    EXPECT_EQ(limits.per_user, QuotaLimits::default_per_user) << row.ports;
  }
}

TEST(TurnAllocation, TheReservedShareIsForLightAddresses) {
  // 16 places, 8 per address, the last 4 only for addresses holding fewer than 2.
  AllocationQuota quota(QuotaLimits{.per_user = 100, .per_address = 8, .capacity = 16, .reserved = 4, .light = 2});
  const auto address = [](int i) { return ip::make_address("198.51.100." + std::to_string(i)); };
  const auto take = [&](int i) { return quota.acquire("u" + std::to_string(i), address(i)); };
  int granted = 0;
  for (int n = 0; n < 8; ++n) granted += take(1) ? 1 : 0;
  EXPECT_EQ(granted, 8);
  EXPECT_FALSE(take(1));  // its own cap
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(take(2)) << n;
  EXPECT_FALSE(take(2));  // 12 held: the rest is the reserve, and it holds 4
  EXPECT_TRUE(take(3));
  EXPECT_TRUE(take(3));
  EXPECT_FALSE(take(3));  // holding 2 is no longer light
  EXPECT_TRUE(take(4));
  EXPECT_TRUE(take(5));   // 16 held: the range itself is full now
  // A release from a heavy address frees a place for it only outside the reserve.
  quota.release("u1", address(1));
  EXPECT_FALSE(take(1));
  EXPECT_TRUE(take(6));
}

TEST(TurnAllocation, AnIPv6ClientCountsByItsSlash64) {
  AllocationQuota quota(QuotaLimits{.per_user = 100, .per_address = 2});
  EXPECT_TRUE(quota.acquire("a", ip::make_address("2001:db8:1:2::1")));
  EXPECT_TRUE(quota.acquire("b", ip::make_address("2001:db8:1:2:ffff::9")));
  EXPECT_FALSE(quota.acquire("c", ip::make_address("2001:db8:1:2:abcd::5")));
  EXPECT_TRUE(quota.acquire("d", ip::make_address("2001:db8:1:3::1")));
  quota.release("a", ip::make_address("2001:db8:1:2::1"));
  EXPECT_TRUE(quota.acquire("c", ip::make_address("2001:db8:1:2:abcd::5")));
}

}  // namespace
}  // namespace tervol::server::turn
