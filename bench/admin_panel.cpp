// The admin panel on one core: logins per second (one Argon2id verification at the panel's cost
// each, plus the session and the log line), and the dashboard with 10,000 registered hosts: the
// copy made under the server-state lock (what signalling may wait for) and the whole page.
//
//   build/bench/bench_admin_panel

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "admin/admin_state.hpp"
#include "admin/dashboard.hpp"
#include "admin/password_hash.hpp"
#include "admin/router.hpp"
#include "admin/sessions.hpp"
#include "server/clock.hpp"
#include "server/server_state.hpp"

namespace {

using namespace tervol;

constexpr std::uint64_t now = 1'700'000'000;

std::shared_ptr<admin::AdminState> panel_state(std::size_t hosts) {
  auto state = std::make_shared<admin::AdminState>();
  state->users.push_back({"admin", admin::hash_password("Clave-de-prueba-1"), false});
  state->dummy_hash = admin::hash_password("dummy");
  state->data_path = (std::filesystem::temp_directory_path() / "bench_admin_users.json").string();
  state->server = server::new_server_handle();
  state->clock = [] { return std::optional<std::uint64_t>(now); };
  auto& s = state->server->state;
  for (std::size_t i = 0; i < hosts; ++i) {
    const auto addr = boost::asio::ip::make_address_v4(static_cast<std::uint32_t>(0x0A000000 + i));
    s.hosts[std::to_string(100000000 + i * 7)] = server::HostEntry{{addr, 50000}, i + 1, now - i};
  }
  s.hosts_registered = hosts;
  for (int i = 0; i < 100; ++i) server::log_event(s, "Host registrado 123456789 desde 10.0.0." + std::to_string(i), now);
  return state;
}

void BM_VerifyPassword(benchmark::State& st) {
  const std::string stored = admin::hash_password("Clave-de-prueba-1");
  for (auto _ : st) benchmark::DoNotOptimize(admin::verify_password("Clave-de-prueba-1", stored));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole successful POST /login through the router.
void BM_Login(benchmark::State& st) {
  auto state = panel_state(0);
  admin::AdminRequest request{"POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "user=admin&pass=Clave-de-prueba-1", "127.0.0.1"};
  for (auto _ : st) {
    auto r = admin::answer_admin_request(*state, request);
    if (r.status != 303) st.SkipWithError("login refused");
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of GET /dashboard that holds the server-state lock.
void BM_DashboardSnapshot(benchmark::State& st) {
  auto state = panel_state(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    std::lock_guard lock(state->server->mutex);
    benchmark::DoNotOptimize(admin::take_dashboard_snapshot(state->server->state));
  }
}
BENCHMARK(BM_DashboardSnapshot)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole GET /dashboard: session lookup, copy, sort, formatting.
void BM_DashboardPage(benchmark::State& st) {
  auto state = panel_state(static_cast<std::size_t>(st.range(0)));
  const std::string token = admin::open_session(*state, "admin");
  admin::AdminRequest request{"GET", "/dashboard", {{"Cookie", "rd_session=" + token}}, "", "127.0.0.1"};
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto r = admin::answer_admin_request(*state, request);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DashboardPage)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
