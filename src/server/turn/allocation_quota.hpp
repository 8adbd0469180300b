#pragma once
// Caps on live allocations, shared by every shard of the relay (a client's ports may land on
// different shards). Every credential handed out has a user name of its own, so the per-user cap
// bounds one client connection; the per-address cap bounds one client address (an IPv6 client by
// its /64, which one subscriber usually holds whole) to a fraction of the port range; and the last
// share of the range is kept for addresses that hold only a few allocations, so that a handful of
// addresses flooding the relay cannot take every port from everybody else.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace tervol::server::turn {

struct QuotaLimits {
  static constexpr std::size_t default_per_user = 32;
  static constexpr std::size_t max_per_address = 128;
  static constexpr std::size_t min_per_address = 4;
  // Addresses holding fewer allocations than this may still take the reserved share.
  static constexpr std::size_t default_light = 4;

  std::size_t per_user = default_per_user;
  std::size_t per_address = max_per_address;
  std::size_t capacity = 0;  // allocations the range holds; 0: no reserved share
  std::size_t reserved = 0;  // the last `reserved` of `capacity` go to light addresses only
  std::size_t light = default_light;

  // For a range of `ports` relay ports: an address may hold an eighth of them (at least 4, at most
  // 128), and the last quarter is reserved.
  [[nodiscard]] static QuotaLimits for_range(std::size_t ports);
};

class AllocationQuota {
 public:
  explicit AllocationQuota(QuotaLimits limits = {}) : limits_(limits) {}

  // Counts one more allocation unless a cap is reached (then nothing is counted).
  [[nodiscard]] bool acquire(std::string_view user, const boost::asio::ip::address& client);
  void release(std::string_view user, const boost::asio::ip::address& client);

  [[nodiscard]] const QuotaLimits& limits() const { return limits_; }

 private:
  const QuotaLimits limits_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> users_;
  std::unordered_map<boost::asio::ip::address, std::size_t> addresses_;
};

}  // namespace tervol::server::turn
