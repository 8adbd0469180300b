#pragma once
// Opens the relay sockets of new allocations: a UDP socket bound to the wildcard address at a
// port of the configured range, announced with the server's current public IP (which a DNS name
// may change while the relay runs; existing allocations keep the address they were given).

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

class PublicRelayGenerator {
 public:
  static constexpr int port_attempts = 20;

  explicit PublicRelayGenerator(const IntegratedTurn& integrated);
  PublicRelayGenerator(std::uint16_t min_port, std::uint16_t max_port, std::string bind_address,
                       std::shared_ptr<SharedPublicAddress> public_address);

  // Checked before the relay starts: a zero port, an inverted range or no bind address fail.
  [[nodiscard]] core::Status validate_relay_generator() const;

  // A socket in the family of `public_ip` (0.0.0.0 or ::) bound at a port of the range (an even
  // one when asked), trying at most `port_attempts` ports from a random one on; the relayed
  // address is `public_ip` with that port. The failure carries the last bind error.
  [[nodiscard]] core::Result<RelayConn> allocate_relay_conn(const asio::any_io_executor& executor,
                                                            const asio::ip::address& public_ip,
                                                            bool even_port = false) const;

  [[nodiscard]] const std::shared_ptr<SharedPublicAddress>& public_address() const { return public_; }

 private:
  std::uint16_t min_port_;
  std::uint16_t max_port_;
  std::string bind_address_;  // the IPv4 wildcard; IPv6 relays bind "::"
  std::shared_ptr<SharedPublicAddress> public_;
};

}  // namespace tervol::server::turn
