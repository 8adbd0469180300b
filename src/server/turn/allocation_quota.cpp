#include "server/turn/allocation_quota.hpp"

#include <algorithm>

namespace tervol::server::turn {

namespace {

// The key of a client address: IPv4 as is, IPv6 by its /64.
boost::asio::ip::address client_key(const boost::asio::ip::address& client) {
  if (!client.is_v6()) return client;
  auto bytes = client.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes);
}

}  // namespace

QuotaLimits QuotaLimits::for_range(std::size_t ports) {
  QuotaLimits limits;
  limits.per_address = std::clamp(ports / 8, min_per_address, max_per_address);
  limits.capacity = ports;
  limits.reserved = ports / 4;
  return limits;
}

bool AllocationQuota::acquire(std::string_view user, const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  const std::string key(user);
  const auto address = client_key(client);
  auto user_it = users_.find(key);
  auto address_it = addresses_.find(address);
  const std::size_t held = address_it == addresses_.end() ? 0 : address_it->second;
  if (user_it != users_.end() && user_it->second >= limits_.per_user) return false;
  if (held >= limits_.per_address) return false;
  const bool in_reserve = limits_.capacity != 0 && total_ + limits_.reserved >= limits_.capacity;
  if (in_reserve && held >= limits_.light) return false;
  ++users_[key];
  ++addresses_[address];
  ++total_;
  return true;
}

void AllocationQuota::release(std::string_view user, const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  if (auto it = users_.find(std::string(user)); it != users_.end() && --it->second == 0) users_.erase(it);
  if (auto it = addresses_.find(client_key(client)); it != addresses_.end()) {
    if (--it->second == 0) addresses_.erase(it);
    --total_;
  }
}

}  // namespace tervol::server::turn
