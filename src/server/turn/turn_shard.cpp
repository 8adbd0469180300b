#include "server/turn/turn_shard.hpp"

#include <chrono>

#include "server/clock.hpp"
#include "server/turn/channel_data.hpp"
#include "server/turn/udp_datagrams.hpp"

namespace tervol::server::turn {

namespace {

namespace ip = asio::ip;

// Datagrams handled per wake-up before the socket goes back to the reactor, so one busy socket
// cannot starve the others of its shard.
constexpr int drain_batch = 64;
constexpr std::size_t max_datagram = 65536;

bool gone(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

// The listen socket moved onto the shard's own reactor.
ip::udp::socket adopt(asio::io_context& io, ip::udp::socket socket) {
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  return ip::udp::socket(io, protocol, socket.release());
}

}  // namespace

TurnShard::TurnShard(ip::udp::socket listener, std::shared_ptr<TurnShared> shared,
                     std::shared_ptr<const PublicRelayGenerator> generator)
    : listener_(adopt(io_, std::move(listener))),
      generator_(std::move(generator)),
      service_(std::move(shared), *this),
      sweep_(io_),
      buffer_(frame_room + max_datagram + frame_tail) {}

TurnShard::~TurnShard() { stop(); }

std::uint64_t TurnShard::mono_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void TurnShard::start() {
  work_.emplace(io_.get_executor());
  wait_listener();
  schedule_sweep();
  thread_ = std::thread([this] { io_.run(); });
}

void TurnShard::stop() {
  if (!thread_.joinable()) return;
  asio::post(io_, [this] {
    stopped_ = true;
    service_.clear();
    boost::system::error_code ignored;
    listener_.close(ignored);
    sweep_.cancel();
    work_.reset();
  });
  thread_.join();
}

void TurnShard::wait_listener() {
  listener_.async_wait(ip::udp::socket::wait_read, [this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    drain_listener();
  });
}

void TurnShard::drain_listener() {
  const TurnClock now{mono_now(), unix_now_secs()};
  for (int i = 0; i < drain_batch; ++i) {
    ip::udp::endpoint client;
    ip::address local;
    boost::system::error_code ec;
    const std::size_t n = receive_datagram(listener_, std::span(buffer_.data(), max_datagram), client, local, ec);
    if (ec == asio::error::would_block) break;
    if (gone(ec)) return;
    if (ec) continue;  // a transient error belongs to one datagram, not to the socket
    const auto out = service_.on_client_datagram(Bytes(buffer_.data(), n), client, local, now);
    if (out.kind == ClientOutcome::Kind::reply) {
      send_datagram(listener_, out.bytes, client, local, ec);
    } else if (out.kind == ClientOutcome::Kind::to_peer && out.relay < relays_.size() && relays_[out.relay]) {
      // A full send buffer drops the datagram, as the network would.
      relays_[out.relay]->socket.send_to(asio::buffer(out.bytes.data(), out.bytes.size()), out.peer, 0, ec);
    }
  }
  wait_listener();
}

void TurnShard::wait_relay(const std::shared_ptr<RelaySocket>& relay) {
  relay->socket.async_wait(ip::udp::socket::wait_read, [this, relay](boost::system::error_code ec) {
    if (ec || !relay->open || stopped_) return;
    drain_relay(relay);
  });
}

void TurnShard::drain_relay(const std::shared_ptr<RelaySocket>& relay) {
  const std::uint64_t now = mono_now();
  for (int i = 0; i < drain_batch; ++i) {
    ip::udp::endpoint peer;
    boost::system::error_code ec;
    const std::size_t n =
        relay->socket.receive_from(asio::buffer(buffer_.data() + frame_room, max_datagram), peer, 0, ec);
    if (ec == asio::error::would_block) break;
    if (gone(ec)) return;
    if (ec) continue;
    if (auto out = service_.on_peer_datagram(relay->handle, peer, buffer_, n, now)) {
      send_datagram(listener_, out->bytes, out->client, out->local, ec);
    }
  }
  wait_relay(relay);
}

std::optional<RelayGrant> TurnShard::open(const ip::address& public_ip, bool even_port) {
  auto conn = generator_->allocate_relay_conn(io_.get_executor(), public_ip, even_port);
  if (!conn) return std::nullopt;
  RelayHandle handle = static_cast<RelayHandle>(relays_.size());
  if (!free_handles_.empty()) {
    handle = free_handles_.back();
    free_handles_.pop_back();
  } else {
    relays_.emplace_back();
  }
  auto relay =
      std::make_shared<RelaySocket>(RelaySocket{std::move(conn->socket), handle, conn->relayed.port(), true});
  relays_[handle] = relay;
  wait_relay(relay);
  return RelayGrant{handle, conn->relayed};
}

void TurnShard::close(RelayHandle handle) {
  if (handle >= relays_.size() || !relays_[handle]) return;
  auto& relay = relays_[handle];
  relay->open = false;
  boost::system::error_code ignored;
  relay->socket.close(ignored);
  generator_->release_port(relay->port);
  relay.reset();
  free_handles_.push_back(handle);
}

void TurnShard::schedule_sweep() {
  sweep_.expires_after(std::chrono::seconds(1));
  sweep_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    service_.expire(mono_now());
    schedule_sweep();
  });
}

}  // namespace tervol::server::turn
