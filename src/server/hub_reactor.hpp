#pragma once
// The thread that serves every signalling WebSocket connection, with a reactor of its own. A
// relayed signal is read, handed to the other connection's writer and written on this one
// thread: on the runtime's shared reactor each relay woke other threads (about ten context
// switches per signal), and on a busy machine waiting for those threads to be scheduled was
// what made a relayed signal's slow tail. Signalling is light, so one thread carries a hub of
// many thousands of connections; the HTTP requests of the signalling port stay on the runtime.
//
// The hub knows its live connections, so that its stop can end them and wait for their own
// clean-up before the thread goes: close, drain, then stop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/asio.hpp"
#include "core/error.hpp"

namespace tervol::server {

// How long a stop waits for the connections it told to end. Closing a socket ends its tasks at
// their next turn on the hub, so this only bounds a hub that is stuck.
inline constexpr auto hub_drain_limit = std::chrono::seconds(2);

namespace detail {
struct HubRegistry;
}

// A connection's place among the hub's live connections, from its adoption until every copy is
// let go: its tasks hold copies, so the place ends with the last of them, after its clean-up.
class HubMember {
 public:
  HubMember() = default;
  // How the hub's stop ends this connection: called at most once, on the stopping thread (so it
  // posts to the connection's strand), or here at once when the stop has already begun.
  void on_stop(std::function<void()> end) const;

 private:
  friend class HubReactor;
  struct Place;
  explicit HubMember(std::shared_ptr<Place> place) : place_(std::move(place)) {}
  std::shared_ptr<Place> place_;
};

class HubReactor {
 public:
  // Starts the thread; throws std::system_error when the system refuses one.
  HubReactor();
  // stop(), then the reactor goes with whatever is still suspended on it.
  ~HubReactor();
  HubReactor(const HubReactor&) = delete;
  HubReactor& operator=(const HubReactor&) = delete;

  struct Adopted {
    asio::ip::tcp::socket socket;
    HubMember member;
  };
  // The same connection on the hub's reactor, with a strand of its own there, and its place
  // among the live connections under `conn` (any thread). Refused once the stop has begun.
  [[nodiscard]] core::Result<Adopted> adopt(asio::ip::tcp::socket socket, std::uint64_t conn);

  // Close: adopts no more and tells every live connection to end (HubMember::on_stop). Drain:
  // waits, at most `drain_limit`, until every place is let go. Stop: stops and joins the thread;
  // what has not ended stays suspended on the reactor until it goes. Returns the connections
  // that did not end in time (their clean-up never runs). Idempotent: a later call returns
  // nothing. Never from the hub's own thread: it would wait for itself.
  std::vector<std::uint64_t> stop(std::chrono::milliseconds drain_limit = hub_drain_limit);

 private:
  // First: the places of tasks destroyed with the reactor still reach it.
  std::shared_ptr<detail::HubRegistry> registry_;
  asio::io_context io_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::once_flag stopped_;
};

}  // namespace tervol::server
