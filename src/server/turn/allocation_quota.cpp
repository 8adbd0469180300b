#include "server/turn/allocation_quota.hpp"

namespace tervol::server::turn {

bool AllocationQuota::acquire(std::string_view user, const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  const std::string key(user);
  auto user_it = users_.find(key);
  auto address_it = addresses_.find(client);
  if (user_it != users_.end() && user_it->second >= per_user_) return false;
  if (address_it != addresses_.end() && address_it->second >= per_address_) return false;
  ++users_[key];
  ++addresses_[client];
  return true;
}

void AllocationQuota::release(std::string_view user, const boost::asio::ip::address& client) {
  std::lock_guard lock(mutex_);
  if (auto it = users_.find(std::string(user)); it != users_.end() && --it->second == 0) users_.erase(it);
  if (auto it = addresses_.find(client); it != addresses_.end() && --it->second == 0) addresses_.erase(it);
}

}  // namespace tervol::server::turn
