#pragma once
// What one client may hold of the signalling port: how long a WebSocket may stay silent and how
// many connections one client address may have open at once. The HTTP front enforces both.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace tervol::server {

// A WebSocket that sends nothing (no message, no ping) for this long is closed. The clients' own
// limits are asserted to fit under it where the program wires both (app/timing_fit.cpp), so only
// connections that nobody uses reach it.
inline constexpr std::chrono::seconds websocket_idle_limit{60};

struct ConnectionLimits {
  std::chrono::milliseconds websocket_idle = websocket_idle_limit;
  // Open connections (HTTP and WebSocket) per client address.
  std::size_t per_address = default_connections_per_address();

  // A quarter of the process's descriptor limit, at least 16: one address (a proxy in front of
  // the server is one address for all its clients) cannot take every descriptor, and a raised
  // limit raises it too.
  [[nodiscard]] static std::size_t default_connections_per_address();
};

// Counts open connections per client address, shared by every connection of a listener.
class AddressCounter : public std::enable_shared_from_this<AddressCounter> {
 public:
  explicit AddressCounter(std::size_t cap) : cap_(cap) {}

  // A place for one more connection from `address`, held for as long as the returned handle
  // lives; null when the address already has `cap` connections.
  [[nodiscard]] std::shared_ptr<void> claim(const boost::asio::ip::address& address);

  [[nodiscard]] std::size_t open(const boost::asio::ip::address& address) const;

 private:
  void release(const std::string& key);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace tervol::server
