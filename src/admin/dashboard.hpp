#pragma once
// The dashboard of the signalling server: counters, the TURN set-up, the registered hosts with a
// kick button each, the two run-time settings and the event log. What it shows is copied from
// the server state under one short hold of its mutex and formatted after releasing it, so an open
// dashboard never holds up signalling.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "admin/admin_state.hpp"
#include "admin/flash.hpp"
#include "admin/response.hpp"
#include "server/http_request.hpp"
#include "server/server_state.hpp"

namespace tervol::admin {

inline constexpr unsigned dashboard_refresh_secs = 10;

struct HostRow {
  std::string id;
  boost::asio::ip::address ip;
  std::uint64_t since = 0;
};

struct DashboardSnapshot {
  std::vector<HostRow> hosts;
  std::size_t connections = 0;
  std::uint64_t hosts_registered = 0;
  std::uint64_t connect_requests = 0;
  std::shared_ptr<const server::TurnConfig> turn;
  bool registration = true;
  std::uint32_t max_attempts = 0;
  std::vector<std::string> event_log;  // newest first
};

// The caller holds the server-state mutex; this only copies.
[[nodiscard]] DashboardSnapshot take_dashboard_snapshot(const server::ServerState& state);

// Newest registration first.
void sort_host_rows(std::vector<HostRow>& rows);

// Whole hours (not reduced to days), minutes and seconds since `since`, each two digits or more;
// "00:00:00" when `since` lies ahead of `now`.
[[nodiscard]] std::string time_online(std::uint64_t now, std::uint64_t since);

// One row per host, joined; "" for none.
[[nodiscard]] std::string hosts_table_rows(const std::vector<HostRow>& rows, std::uint64_t now);

// The log's lines, escaped, each followed by a line feed.
[[nodiscard]] std::string event_log_text(const std::vector<std::string>& lines);

// The page's body for a snapshot (hosts already sorted).
[[nodiscard]] std::string dashboard_body(const DashboardSnapshot& snapshot, const Flash& flash, std::uint64_t now);

// GET "/dashboard".
[[nodiscard]] Response handle_dashboard(AdminState& state, const server::Headers& headers, const Flash& flash);

}  // namespace tervol::admin
