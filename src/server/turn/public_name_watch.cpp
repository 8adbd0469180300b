#include "server/turn/public_name_watch.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/async.hpp"
#include "core/spawn.hpp"
#include "server/clock.hpp"

namespace tervol::server::turn {

namespace ip = asio::ip;

std::optional<ip::address> record_public_ip(SharedPublicAddress& address, const core::Result<ip::address>& outcome,
                                            std::uint64_t now) {
  return address.update([&](PublicAddress& value) -> std::optional<ip::address> {
    if (!outcome) {
      value.last_failure = outcome.error().chain();
      return std::nullopt;
    }
    value.resolved_at = now;
    value.last_failure.reset();
    if (*outcome == value.ip) return std::nullopt;
    auto previous = value.ip;
    value.ip = *outcome;
    return previous;
  });
}

NameLookup system_name_lookup() {
  return [](std::string host) -> awaitable<core::Result<std::vector<ip::address>>> {
    ip::udp::resolver resolver(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(host, "0", asio::redirect_error(use_awaitable, ec));
    if (ec) co_return core::Error(ec.message(), ec);
    std::vector<ip::address> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address());
    co_return out;
  };
}

awaitable<core::Result<ip::address>> resolve_public_name(std::string host, NameLookup lookup,
                                                         std::chrono::steady_clock::duration limit) {
  // The lookup runs on its own: a system lookup cannot be called off, so past the limit it is
  // left to finish and its answer is dropped.
  struct Pending {
    std::mutex mutex;
    std::optional<core::Result<std::vector<ip::address>>> answer;
    core::StopSignal done;
  };
  auto pending = std::make_shared<Pending>();
  auto executor = co_await asio::this_coro::executor;
  auto run = [](std::shared_ptr<Pending> pending, NameLookup lookup, std::string host) -> awaitable<void> {
    auto answer = co_await lookup(std::move(host));
    {
      std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
    }
    pending->done.notify();
  };
  core::spawn_task(executor, "búsqueda del nombre público", run(pending, std::move(lookup), host));
  asio::steady_timer timer(executor, limit);
  {
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ignored;
    co_await (pending->done.wait() || timer.async_wait(asio::redirect_error(use_awaitable, ignored)));
  }
  std::optional<core::Result<std::vector<ip::address>>> answer;
  {
    std::lock_guard lock(pending->mutex);
    answer = std::move(pending->answer);
  }
  if (!answer) co_return core::Error("tiempo agotado resolviendo «" + host + "»");
  if (!*answer) co_return core::Error("no se pudo resolver «" + host + "»", answer->error());
  const auto& list = answer->value();
  if (list.empty()) co_return core::Error("«" + host + "» no tiene direcciones");
  auto v4 = std::find_if(list.begin(), list.end(), [](const ip::address& a) { return a.is_v4(); });
  co_return v4 != list.end() ? *v4 : list.front();
}

PublicNameWatch::PublicNameWatch(std::string host, std::shared_ptr<SharedPublicAddress> address)
    : host_(std::move(host)), address_(std::move(address)) {}

std::vector<WatchReport> PublicNameWatch::on_outcome(const core::Result<ip::address>& outcome, std::uint64_t now) {
  std::vector<WatchReport> reports;
  auto previous = record_public_ip(*address_, outcome, now);
  const std::string current = current_public_ip(*address_).to_string();
  if (previous) {
    reports.push_back({"TURN: " + host_ + " ha cambiado de IP: " + previous->to_string() + " → " + current +
                           " (las sesiones nuevas por relé usan la nueva)",
                       false});
  }
  if (outcome) {
    if (failing_) reports.push_back({"TURN: " + host_ + " vuelve a resolver (" + current + ")", false});
    failing_ = false;
  } else if (!failing_) {
    reports.push_back(
        {"TURN: no se pudo resolver " + host_ + " (" + outcome.error().chain() + "); se mantiene " + current, true});
    failing_ = true;
  }
  return reports;
}

awaitable<void> watch_public_name(std::string host, std::shared_ptr<SharedPublicAddress> address,
                                  std::chrono::steady_clock::duration interval, NameLookup lookup,
                                  std::function<void(const WatchReport&)> report,
                                  std::chrono::steady_clock::duration limit) {
  PublicNameWatch watch(host, std::move(address));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    auto cs = co_await asio::this_coro::cancellation_state;
    if (ec || cs.cancelled() != asio::cancellation_type::none) co_return;
    auto outcome = co_await resolve_public_name(host, lookup, limit);
    // Cut short by cancellation, the outcome says nothing about the name.
    cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    for (const auto& r : watch.on_outcome(outcome, unix_now_secs())) report(r);
  }
}

}  // namespace tervol::server::turn
