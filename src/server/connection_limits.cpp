#include "server/connection_limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace tervol::server {

namespace {

// An IPv4 client reached through a dual-stack socket counts as its IPv4 address.
std::string address_key(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

std::size_t ConnectionLimits::default_connections_per_address() {
  constexpr std::size_t least = 16;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return std::max<std::size_t>(least, static_cast<std::size_t>(limit.rlim_cur / 4));
}

std::shared_ptr<void> AddressCounter::claim(const boost::asio::ip::address& address) {
  std::string key = address_key(address);
  {
    std::lock_guard lock(mutex_);
    auto& count = open_[key];
    if (count >= cap_) return nullptr;
    ++count;
  }
  struct Slot {
    std::shared_ptr<AddressCounter> counter;
    std::string key;
    ~Slot() { counter->release(key); }
  };
  return std::shared_ptr<Slot>(new Slot{shared_from_this(), std::move(key)});
}

std::size_t AddressCounter::open(const boost::asio::ip::address& address) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(address_key(address));
  return it == open_.end() ? 0 : it->second;
}

void AddressCounter::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(key);
  if (it != open_.end() && --it->second == 0) open_.erase(it);
}

}  // namespace tervol::server
