#pragma once
// One shard of the relay: a listen socket (one of the SO_REUSEPORT group), the allocations of
// the clients the kernel steers to it and their relay sockets, all driven from one strand, so
// the data path takes no lock. A readable socket is drained in a loop of non-blocking reads:
// one read and one write per relayed datagram, into one buffer the shard owns.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/asio.hpp"
#include "server/turn/public_relay_generator.hpp"
#include "server/turn/turn_service.hpp"

namespace tervol::server::turn {

class TurnShard : public std::enable_shared_from_this<TurnShard>, private RelayPorts {
 public:
  TurnShard(asio::ip::udp::socket listener, std::shared_ptr<TurnShared> shared,
            std::shared_ptr<const PublicRelayGenerator> generator);
  TurnShard(const TurnShard&) = delete;
  TurnShard& operator=(const TurnShard&) = delete;
  ~TurnShard() override;

  // Both may be called from any thread; stop() closes every socket and ends every allocation.
  void start();
  void stop();

 private:
  struct RelaySocket {
    asio::ip::udp::socket socket;
    RelayHandle handle = 0;
    bool open = true;
  };

  std::optional<RelayGrant> open(const asio::ip::address& public_ip, bool even_port) override;
  void close(RelayHandle handle) override;

  void wait_listener();
  void drain_listener();
  void wait_relay(const std::shared_ptr<RelaySocket>& relay);
  void drain_relay(const std::shared_ptr<RelaySocket>& relay);
  void schedule_sweep();
  static std::uint64_t mono_now();

  asio::strand<asio::any_io_executor> strand_;
  asio::ip::udp::socket listener_;
  std::shared_ptr<const PublicRelayGenerator> generator_;
  TurnService service_;
  std::vector<std::shared_ptr<RelaySocket>> relays_;  // by relay handle
  std::vector<RelayHandle> free_handles_;
  asio::steady_timer sweep_;
  std::vector<std::uint8_t> buffer_;
  bool stopped_ = false;
};

}  // namespace tervol::server::turn
