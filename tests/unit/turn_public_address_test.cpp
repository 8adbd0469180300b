#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "core/async.hpp"
#include "server/turn/public_name_watch.hpp"
#include "server/turn/public_relay_generator.hpp"

namespace tervol::server::turn {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using Answer = core::Result<std::vector<ip::address>>;

// Runs a task on a fresh io_context until it ends (20 s at most); pending work it leaves behind
// is dropped with the context.
template <class T>
T run_task(awaitable<T> task) {
  asio::io_context ctx;
  std::optional<T> result;
  auto body = [](awaitable<T> task, std::optional<T>& out) -> awaitable<void> { out.emplace(co_await std::move(task)); };
  std::exception_ptr failure;
  asio::co_spawn(ctx, body(std::move(task), result), [&](std::exception_ptr e) {
    failure = e;
    ctx.stop();
  });
  ctx.run_for(20s);
  if (failure) std::rethrow_exception(failure);
  EXPECT_TRUE(result) << "the task did not finish";
  return std::move(*result);
}

// A UDP port of loopback that is free right now.
std::uint16_t free_loopback_port(asio::io_context& ctx) {
  ip::udp::socket probe(ctx, ip::udp::endpoint(ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

std::shared_ptr<SharedPublicAddress> address_of(const char* ip) {
  return std::make_shared<SharedPublicAddress>(PublicAddress{ip::make_address(ip), 100, std::nullopt});
}

TEST(TurnPublicAddress, RecordPublicIp) {
  auto a = address_of("203.0.113.5");
  EXPECT_FALSE(record_public_ip(*a, ip::make_address("203.0.113.5"), 200));
  EXPECT_EQ(a->get().resolved_at, 200u);

  EXPECT_FALSE(record_public_ip(*a, core::Error("no se pudo resolver «x»", core::Error("Host not found")), 300));
  EXPECT_EQ(a->get().last_failure, "no se pudo resolver «x»: Host not found");
  EXPECT_EQ(a->get().resolved_at, 200u);
  EXPECT_EQ(a->get().ip, ip::make_address("203.0.113.5"));

  EXPECT_EQ(record_public_ip(*a, ip::make_address("203.0.113.6"), 400), ip::make_address("203.0.113.5"));
  EXPECT_EQ(a->get().ip, ip::make_address("203.0.113.6"));
  EXPECT_EQ(a->get().resolved_at, 400u);
  EXPECT_FALSE(a->get().last_failure);
}

TEST(TurnPublicAddress, ReportsOncePerChangeFailureAndRecovery) {
  const core::Error failure("no se pudo resolver «turn.example»", core::Error("Host not found"));
  const std::string kept = "TURN: no se pudo resolver turn.example (no se pudo resolver «turn.example»: Host not "
                           "found); se mantiene ";
  struct Step {
    core::Result<ip::address> outcome;
    std::vector<std::string> reports;  // "+" for standard output, "!" for standard error
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const auto v4 = [](const char* s) { return core::Result<ip::address>(ip::make_address(s)); };
  const Row rows[] = {
      {"unchanged", {{v4("203.0.113.5"), {}}, {v4("203.0.113.5"), {}}}},
      {"changed twice",
       {{v4("203.0.113.6"),
         {"+TURN: turn.example ha cambiado de IP: 203.0.113.5 → 203.0.113.6 (las sesiones nuevas por relé usan la "
          "nueva)"}},
        {v4("203.0.113.6"), {}},
        {v4("203.0.113.5"),
         {"+TURN: turn.example ha cambiado de IP: 203.0.113.6 → 203.0.113.5 (las sesiones nuevas por relé usan la "
          "nueva)"}}}},
      {"three failures then a success",
       {{failure, {"!" + kept + "203.0.113.5"}},
        {failure, {}},
        {failure, {}},
        {v4("203.0.113.5"), {"+TURN: turn.example vuelve a resolver (203.0.113.5)"}},
        {failure, {"!" + kept + "203.0.113.5"}}}},
      {"recovery at a new address",
       {{failure, {"!" + kept + "203.0.113.5"}},
        {v4("203.0.113.9"),
         {"+TURN: turn.example ha cambiado de IP: 203.0.113.5 → 203.0.113.9 (las sesiones nuevas por relé usan la "
          "nueva)",
          "+TURN: turn.example vuelve a resolver (203.0.113.9)"}}}},
  };
  for (const auto& row : rows) {
    PublicNameWatch watch("turn.example", address_of("203.0.113.5"));
    std::uint64_t now = 1000;
    for (const auto& step : row.steps) {
      std::vector<std::string> got;
      for (const auto& r : watch.on_outcome(step.outcome, now++)) got.push_back((r.to_stderr ? "!" : "+") + r.text);
      EXPECT_EQ(got, step.reports) << row.name << " at " << now;
    }
  }
}

TEST(TurnPublicAddress, DescriptionShowsTheLastFailureUntilASuccess) {
  TurnConfig config;
  config.ttl_secs = 3600;
  IntegratedTurn in;
  in.listen = "0.0.0.0:3478";
  in.public_host = "turn.example";
  in.public_address = address_of("203.0.113.5");
  in.min_port = 49152;
  in.max_port = 49999;
  config.integrated = in;
  PublicNameWatch watch("turn.example", in.public_address);
  (void)watch.on_outcome(core::Error("tiempo agotado resolviendo «turn.example»"), 3600);
  EXPECT_EQ(describe_turn(config),
            "TURN integrado en UDP 0.0.0.0:3478 (IP pública turn.example → 203.0.113.5 (resuelto a las 00:01:40 UTC); "
            "último intento fallido: tiempo agotado resolviendo «turn.example», se mantiene la IP anterior, puertos de "
            "relé 49152-49999); credenciales válidas 1 h");
  (void)watch.on_outcome(ip::make_address("203.0.113.5"), 7200);
  EXPECT_EQ(describe_turn(config),
            "TURN integrado en UDP 0.0.0.0:3478 (IP pública turn.example → 203.0.113.5 (resuelto a las 02:00:00 UTC), "
            "puertos de relé 49152-49999); credenciales válidas 1 h");
}

TEST(TurnPublicAddress, ResolutionOutcomes) {
  struct Row {
    const char* name;
    Answer answer;
    bool hangs;
    std::string expected;  // the address, or the error's chain
  };
  const Row rows[] = {
      {"IPv4 first", std::vector{ip::make_address("203.0.113.5"), ip::make_address("2001:db8::5")}, false,
       "203.0.113.5"},
      {"IPv4 after IPv6", std::vector{ip::make_address("2001:db8::5"), ip::make_address("203.0.113.5")}, false,
       "203.0.113.5"},
      {"IPv6 only", std::vector{ip::make_address("2001:db8::5")}, false, "2001:db8::5"},
      {"empty answer", std::vector<ip::address>{}, false, "«turn.example» no tiene direcciones"},
      {"failed lookup", core::Error("Host not found (authoritative)"), false,
       "no se pudo resolver «turn.example»: Host not found (authoritative)"},
      {"a lookup past the limit", std::vector{ip::make_address("203.0.113.5")}, true,
       "tiempo agotado resolviendo «turn.example»"},
  };
  for (const auto& row : rows) {
    NameLookup lookup = [&row](std::string host) -> awaitable<Answer> {
      EXPECT_EQ(host, "turn.example");
      if (row.hangs) {
        asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
        co_await forever.async_wait(use_awaitable);
      }
      co_return row.answer;
    };
    auto outcome = run_task(resolve_public_name("turn.example", lookup, 50ms));
    EXPECT_EQ(outcome ? outcome->to_string() : outcome.error().chain(), row.expected) << row.name;
  }
}

TEST(TurnPublicAddress, WatchLoopLooksUpEveryIntervalAndReports) {
  auto address = address_of("203.0.113.5");
  std::deque<Answer> script{core::Error("Host not found"), core::Error("Host not found"),
                            std::vector{ip::make_address("203.0.113.7")}, std::vector{ip::make_address("203.0.113.7")}};
  core::StopSignal finished;
  int lookups = 0;
  NameLookup lookup = [&](std::string) -> awaitable<Answer> {
    ++lookups;
    if (script.empty()) {
      finished.notify();
      asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
      co_await forever.async_wait(use_awaitable);
    }
    Answer next = script.front();
    script.pop_front();
    co_return next;
  };
  std::vector<std::string> reports;
  auto report = [&](const WatchReport& r) { reports.push_back((r.to_stderr ? "!" : "+") + r.text); };
  run_task([&]() -> awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    co_await (watch_public_name("turn.example", address, 1ms, lookup, report, 1s) || finished.wait());
    co_return true;
  }());
  EXPECT_EQ(lookups, 5);
  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "!TURN: no se pudo resolver turn.example (no se pudo resolver «turn.example»: Host not found); se "
                "mantiene 203.0.113.5",
                "+TURN: turn.example ha cambiado de IP: 203.0.113.5 → 203.0.113.7 (las sesiones nuevas por relé usan "
                "la nueva)",
                "+TURN: turn.example vuelve a resolver (203.0.113.7)"}));
  EXPECT_EQ(current_public_ip(*address), ip::make_address("203.0.113.7"));
}

TEST(TurnRelayGenerator, Validation) {
  struct Row {
    std::uint16_t min;
    std::uint16_t max;
    const char* bind;
    const char* error;  // "" when valid
  };
  const Row rows[] = {
      {49152, 49999, "0.0.0.0", ""},
      {1, 1, "0.0.0.0", ""},
      {0, 10, "0.0.0.0", "el puerto mínimo de relé no puede ser 0"},
      {10, 0, "0.0.0.0", "el puerto máximo de relé no puede ser 0"},
      {2000, 1000, "0.0.0.0", "el puerto máximo de relé es menor que el mínimo"},
      {1000, 2000, "", "falta la dirección de enlace de los relés"},
  };
  for (const auto& row : rows) {
    PublicRelayGenerator g(row.min, row.max, row.bind, address_of("203.0.113.5"));
    auto valid = g.validate_relay_generator();
    EXPECT_EQ(valid ? std::string() : valid.error().text(), row.error) << row.min << "-" << row.max;
  }
}

TEST(TurnRelayGenerator, BindsInTheRangeAndAnnouncesThePublicAddress) {
  asio::io_context ctx;
  // The relay binds 127.0.0.1 here instead of the wildcard.
  const auto base = free_loopback_port(ctx);
  PublicRelayGenerator g(base, base, "127.0.0.1", address_of("203.0.113.5"));
  auto conn = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"));
  ASSERT_TRUE(conn) << conn.error().chain();
  EXPECT_EQ(conn->relayed, ip::udp::endpoint(ip::make_address("203.0.113.5"), base));
  EXPECT_EQ(conn->socket.local_endpoint(), ip::udp::endpoint(ip::make_address("127.0.0.1"), base));
  // Its one port is taken now: the next allocation fails with the bind error.
  auto second = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "no hay puerto de relé libre");
  ASSERT_TRUE(second.error().cause());
}

// A run of `count` free ports of loopback, starting at an odd one when asked (at most 50 looks).
std::uint16_t free_run(asio::io_context& ctx, std::uint16_t count, bool odd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto base = static_cast<std::uint16_t>(free_loopback_port(ctx) | (odd ? 1u : 0u));
    if (base > 65535 - count) continue;
    bool free = true;
    for (std::uint16_t p = base; p < base + count && free; ++p) {
      ip::udp::socket s(ctx, ip::udp::v4());
      boost::system::error_code ec;
      s.bind(ip::udp::endpoint(ip::make_address("127.0.0.1"), p), ec);
      free = !ec;
    }
    if (free) return base;
  }
  ADD_FAILURE() << "no free run of ports";
  return 0;
}

TEST(TurnRelayGenerator, BindsThePublicAddressWhenTheServerHoldsIt) {
  asio::io_context ctx;
  const auto port = free_loopback_port(ctx);
  PublicRelayGenerator g(port, port, "0.0.0.0", address_of("127.0.0.1"));
  auto conn = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("127.0.0.1"));
  ASSERT_TRUE(conn) << conn.error().chain();
  EXPECT_EQ(conn->socket.local_endpoint(), ip::udp::endpoint(ip::make_address("127.0.0.1"), port));
}

TEST(TurnRelayGenerator, EvenPortsWhenAsked) {
  asio::io_context ctx;
  const std::uint16_t base = free_run(ctx, 6, true);
  PublicRelayGenerator g(base, static_cast<std::uint16_t>(base + 5), "127.0.0.1", address_of("203.0.113.5"));
  std::vector<RelayConn> held;
  for (int i = 0; i < 3; ++i) {
    auto conn = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"), true);
    ASSERT_TRUE(conn) << conn.error().chain();
    EXPECT_EQ(conn->relayed.port() % 2, 0) << conn->relayed;
    held.push_back(std::move(*conn));
  }
  // The three even ports are taken: none is left, though odd ones are.
  EXPECT_FALSE(g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"), true));
  EXPECT_TRUE(g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"), false));
  PublicRelayGenerator none(base, base, "127.0.0.1", address_of("203.0.113.5"));
  EXPECT_FALSE(none.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"), true));
}

TEST(TurnRelayGenerator, FindsTheLastFreePortOfACrowdedRange) {
  // 59 of 60 ports held by allocations: the bind attempts skip them, so the one left is found
  // whatever port the search starts from, and it is found again once given back.
  asio::io_context ctx;
  constexpr std::uint16_t count = 60;
  const std::uint16_t base = free_run(ctx, count, false);
  PublicRelayGenerator g(base, static_cast<std::uint16_t>(base + count - 1), "127.0.0.1", address_of("203.0.113.5"));
  std::vector<RelayConn> held;
  for (int i = 0; i < count - 1; ++i) {
    auto conn = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"));
    ASSERT_TRUE(conn) << i << " " << conn.error().chain();
    held.push_back(std::move(*conn));
  }
  for (int round = 0; round < 8; ++round) {
    auto last = g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5"));
    ASSERT_TRUE(last) << round << " " << last.error().chain();
    EXPECT_FALSE(g.allocate_relay_conn(ctx.get_executor(), ip::make_address("203.0.113.5")));
    const auto port = last->relayed.port();
    last->socket.close();
    g.release_port(port);
  }
}

}  // namespace
}  // namespace tervol::server::turn
