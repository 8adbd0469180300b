#pragma once
// TURN settings of the serve mode: read once from RD_TURN_* at start, then shared read-only.
// Only the public address of the integrated relay changes later (the relay re-resolves a DNS
// name), so it sits in its own record behind a reader-writer lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/error.hpp"

namespace tervol::server {

struct PublicAddress {
  boost::asio::ip::address ip;
  std::uint64_t resolved_at = 0;            // Unix seconds of the last successful resolution
  std::optional<std::string> last_failure;  // newest failed re-resolution, until the next success
};

// The current public address; the lock is held only for a copy or a single update.
class SharedPublicAddress {
 public:
  explicit SharedPublicAddress(PublicAddress initial) : value_(std::move(initial)) {}
  [[nodiscard]] PublicAddress get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  template <class F>
  auto update(F&& f) {
    std::unique_lock lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  PublicAddress value_;
};

struct IntegratedTurn {
  std::string listen;                      // UDP host:port exactly as set
  std::optional<std::string> public_host;  // lower-case DNS name without trailing dots
  std::shared_ptr<SharedPublicAddress> public_address;
  std::uint16_t min_port = 0;
  std::uint16_t max_port = 0;
  std::chrono::seconds resolve_interval{60};  // RD_TURN_RESOLVE_SECS, at least 10
  bool allow_private = false;  // RD_TURN_ALLOW_PRIVATE: peers in private networks may be relayed to
};

struct TurnConfig {
  std::vector<std::string> urls;  // each begins with "turn:" or "turns:"
  std::string secret;             // exactly as set, at least 16 bytes
  std::uint64_t ttl_secs = 43200;  // lifetime of the credentials handed out
  std::optional<IntegratedTurn> integrated;
};

// The TURN settings as the front end read them: each is the variable's value when set, valid
// UTF-8 and not blank (untrimmed); else nothing. The error texts name the variables.
struct TurnSettingsText {
  std::optional<std::string> secret;         // RD_TURN_SECRET
  std::optional<std::string> listen;         // RD_TURN_LISTEN
  std::optional<std::string> urls;           // RD_TURN_URLS
  std::optional<std::string> ttl;            // RD_TURN_TTL
  std::optional<std::string> public_ip;      // RD_TURN_PUBLIC_IP
  std::optional<std::string> ports;          // RD_TURN_PORTS
  std::optional<std::string> resolve_secs;   // RD_TURN_RESOLVE_SECS
  std::optional<std::string> allow_private;  // RD_TURN_ALLOW_PRIVATE
};
// One blocking lookup of a host name: its addresses in answer order, or the lookup's error.
using TurnHostLookup = std::function<core::Result<std::vector<boost::asio::ip::address>>(const std::string& host)>;
using TurnPause = std::function<void(std::chrono::seconds)>;

// The configuration from the given sources: nothing when no TURN is asked for, else the
// configuration or the error whose text names the setting at fault. `now` is Unix seconds.
[[nodiscard]] core::Result<std::optional<TurnConfig>> turn_config_from(const TurnSettingsText& text,
                                                                       const TurnHostLookup& lookup,
                                                                       const TurnPause& pause,
                                                                       std::uint64_t now);

// One-line description for the console and the admin dashboard.
[[nodiscard]] std::string describe_turn(const TurnConfig& config);

[[nodiscard]] boost::asio::ip::address current_public_ip(const SharedPublicAddress& address);

// Seconds between re-resolutions of a DNS public name: RD_TURN_RESOLVE_SECS, 60 by default, at
// least 10, from the raw value (nothing when unset or not valid UTF-8).
[[nodiscard]] std::chrono::seconds turn_resolve_interval_from(const std::optional<std::string>& value);

// A failed lookup becomes "no se pudo resolver «name»" over the lookup's own error.
template <class T>
core::Result<T> resolve_error_context(core::Result<T> result, std::string_view name) {
  if (result) return result;
  return core::Error("no se pudo resolver «" + std::string(name) + "»", result.error());
}

// Strict unsigned 16-bit decimal (optional leading "+"); the error text says why it failed.
[[nodiscard]] core::Result<std::uint16_t> parse_port_number(std::string_view text);

}  // namespace tervol::server
