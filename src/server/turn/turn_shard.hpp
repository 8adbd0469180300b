#pragma once
// One shard of the relay: a listen socket (one of the SO_REUSEPORT group), the allocations of
// the clients the kernel steers to it and their relay sockets, all served by one thread with a
// reactor of its own. A datagram is read and relayed on the thread that was woken for it: no
// lock, no hand-over between threads (on a shared multi-threaded reactor each datagram cost a
// thread wake-up, which was most of the relay's CPU time). A readable socket is drained in a
// loop of non-blocking reads: one read and one write per relayed datagram, into one buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/asio.hpp"
#include "server/turn/public_relay_generator.hpp"
#include "server/turn/turn_service.hpp"

namespace tervol::server::turn {

class TurnShard : private RelayPorts {
 public:
  // Takes over the listen socket (opened on any executor).
  TurnShard(asio::ip::udp::socket listener, std::shared_ptr<TurnShared> shared,
            std::shared_ptr<const PublicRelayGenerator> generator);
  TurnShard(const TurnShard&) = delete;
  TurnShard& operator=(const TurnShard&) = delete;
  ~TurnShard() override;  // stops

  void start();
  // Closes every socket, ends every allocation and joins the thread; idempotent, from any
  // thread but the shard's own.
  void stop();

 private:
  struct RelaySocket {
    asio::ip::udp::socket socket;
    RelayHandle handle = 0;
    std::uint16_t port = 0;  // claimed in the generator's book until closed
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

  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::ip::udp::socket listener_;
  std::shared_ptr<const PublicRelayGenerator> generator_;
  TurnService service_;
  std::vector<std::shared_ptr<RelaySocket>> relays_;  // by relay handle
  std::vector<RelayHandle> free_handles_;
  asio::steady_timer sweep_;
  std::vector<std::uint8_t> buffer_;
  std::thread thread_;
  bool stopped_ = false;  // touched on the shard's thread only
};

}  // namespace tervol::server::turn
