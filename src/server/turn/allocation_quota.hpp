#pragma once
// Caps on live allocations per user name and per client IP address, shared by every shard of
// the relay (a client's ports may land on different shards). A user name is only an expiry
// second, shared by every client that got its credentials in that second, so its cap is loose;
// the address cap is the one that stops a single client from taking the port range.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace tervol::server::turn {

class AllocationQuota {
 public:
  static constexpr std::size_t default_per_user = 32;
  static constexpr std::size_t default_per_address = 128;

  explicit AllocationQuota(std::size_t per_user = default_per_user, std::size_t per_address = default_per_address)
      : per_user_(per_user), per_address_(per_address) {}

  // Counts one more allocation unless a cap is reached (then nothing is counted).
  [[nodiscard]] bool acquire(std::string_view user, const boost::asio::ip::address& client);
  void release(std::string_view user, const boost::asio::ip::address& client);

 private:
  std::mutex mutex_;
  std::size_t per_user_;
  std::size_t per_address_;
  std::unordered_map<std::string, std::size_t> users_;
  std::unordered_map<boost::asio::ip::address, std::size_t> addresses_;
};

}  // namespace tervol::server::turn
