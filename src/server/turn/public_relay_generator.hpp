#pragma once
// Opens the relay sockets of new allocations: a UDP socket bound to the wildcard address at a
// port of the configured range, announced with the server's current public IP (which a DNS name
// may change while the relay runs; existing allocations keep the address they were given).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/turn_config.hpp"

namespace tervol::server::turn {

struct RelayConn {
  asio::ip::udp::socket socket;
  asio::ip::udp::endpoint relayed;  // the public IP with the bound port
};

// The relay ports this relay holds, shared by every shard: a new allocation tries only ports no
// allocation of ours holds, so its few bind attempts are spent on ports that other programs may
// hold, and it finds the free ones left even when most of the range is taken.
class PortBook {
 public:
  // Marks the port as ours; false when it already was.
  bool claim(std::uint16_t port);
  void release(std::uint16_t port);
  [[nodiscard]] bool held(std::uint16_t port) const;

 private:
  std::array<std::atomic<std::uint64_t>, 65536 / 64> words_{};
};

class PublicRelayGenerator {
 public:
  static constexpr int port_attempts = 20;

  explicit PublicRelayGenerator(const IntegratedTurn& integrated);
  PublicRelayGenerator(std::uint16_t min_port, std::uint16_t max_port, std::string bind_address,
                       std::shared_ptr<SharedPublicAddress> public_address);

  // Checked before the relay starts: a zero port, an inverted range or no bind address fail.
  [[nodiscard]] core::Status validate_relay_generator() const;

  // A socket in the family of `public_ip` (0.0.0.0 or ::) bound at a port of the range (an even
  // one when asked) that no other allocation holds, trying at most `port_attempts` ports from a
  // random one on; the relayed address is `public_ip` with that port, which stays claimed until
  // release_port. The failure carries the last bind error.
  [[nodiscard]] core::Result<RelayConn> allocate_relay_conn(const asio::any_io_executor& executor,
                                                            const asio::ip::address& public_ip,
                                                            bool even_port = false) const;

  // Gives back the port of an allocation that ended.
  void release_port(std::uint16_t port) const { ports_->release(port); }

  [[nodiscard]] const std::shared_ptr<SharedPublicAddress>& public_address() const { return public_; }

 private:
  std::uint16_t min_port_;
  std::uint16_t max_port_;
  std::string bind_address_;  // the IPv4 wildcard; IPv6 relays bind "::"
  std::shared_ptr<SharedPublicAddress> public_;
  std::shared_ptr<PortBook> ports_ = std::make_shared<PortBook>();
};

}  // namespace tervol::server::turn
