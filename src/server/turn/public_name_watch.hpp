#pragma once
// Keeps the public address of a relay announced by DNS name current: every interval the name is
// looked up again (within a time limit), and a change, the first failure of a run of failures
// and the recovery from it are reported once each.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "server/turn_config.hpp"

namespace tervol::server::turn {

// Stores one resolution's outcome under the write lock: an error becomes `last_failure` (its whole
// chain); an address clears it, sets `resolved_at` to `now` and, when it differs from the current
// IP, becomes the IP, and the previous one is returned.
std::optional<boost::asio::ip::address> record_public_ip(SharedPublicAddress& address,
                                                         const core::Result<boost::asio::ip::address>& outcome,
                                                         std::uint64_t now);

// One lookup of a name: its addresses in answer order, or the lookup's error.
using NameLookup =
    std::function<awaitable<core::Result<std::vector<boost::asio::ip::address>>>(std::string host)>;

// The system resolver.
[[nodiscard]] NameLookup system_name_lookup();

// The first IPv4 address of the answer, else its first address; failures worded for the
// reports: a lookup still running after `limit` ("tiempo agotado resolviendo «host»"), a failed
// lookup ("no se pudo resolver «host»" over its error), an empty answer ("«host» no tiene
// direcciones").
[[nodiscard]] awaitable<core::Result<boost::asio::ip::address>> resolve_public_name(
    std::string host, NameLookup lookup, std::chrono::steady_clock::duration limit);

struct WatchReport {
  std::string text;        // printed as "[turn] {text}" and added to the event log
  bool to_stderr = false;  // failures go to standard error, the rest to standard output
};

class PublicNameWatch {
 public:
  PublicNameWatch(std::string host, std::shared_ptr<SharedPublicAddress> address);

  // Records the outcome and says what to report about it (in order).
  [[nodiscard]] std::vector<WatchReport> on_outcome(const core::Result<boost::asio::ip::address>& outcome,
                                                    std::uint64_t now);

 private:
  std::string host_;
  std::shared_ptr<SharedPublicAddress> address_;
  bool failing_ = false;
};

inline constexpr std::chrono::seconds resolve_limit{10};

// Runs for ever (until cancelled): sleep `interval`, resolve, record, report.
awaitable<void> watch_public_name(std::string host, std::shared_ptr<SharedPublicAddress> address,
                                  std::chrono::steady_clock::duration interval, NameLookup lookup,
                                  std::function<void(const WatchReport&)> report,
                                  std::chrono::steady_clock::duration limit = resolve_limit);

}  // namespace tervol::server::turn
