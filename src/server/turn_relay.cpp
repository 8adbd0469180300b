#include "server/turn_relay.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "server/turn/public_name_watch.hpp"
#include "server/turn/public_relay_generator.hpp"
#include "server/turn/turn_listeners.hpp"
#include "server/turn/turn_shard.hpp"
#include "server/wait_forever.hpp"

namespace tervol::server {

namespace {

// One shard, with a thread of its own, per processor.
std::size_t shard_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64); }

}  // namespace

core::Error turn_start_error(const core::Error& cause) {
  return core::Error("no se pudo iniciar el TURN integrado: " + cause.text(), cause);
}

awaitable<core::Status> start_turn_relay(std::shared_ptr<const TurnConfig> config, EventLogSink event_log) {
  if (!config || !config->integrated) {
    co_await wait_forever();
    co_return core::Status{};
  }
  const IntegratedTurn& integrated = *config->integrated;
  auto listeners = co_await turn::bind_turn_listeners(integrated.listen, shard_count());
  if (!listeners) co_return listeners.error();

  auto generator = std::make_shared<const turn::PublicRelayGenerator>(integrated);
  if (auto valid = generator->validate_relay_generator(); !valid) co_return turn_start_error(valid.error());
  const std::size_t ports = std::size_t{integrated.max_port} - integrated.min_port + 1;
  auto shared = std::make_shared<turn::TurnShared>(turn::QuotaLimits::for_range(ports));
  boost::system::error_code ec;
  shared->peers = turn::listener_peer_policy(listeners->front().local_endpoint(ec));
  shared->peers.allow_private = integrated.allow_private;
  shared->peers.relay_min_port = integrated.min_port;
  shared->peers.relay_max_port = integrated.max_port;
  shared->realm = turn_realm;
  shared->secret = config->secret;
  shared->public_ip = [address = integrated.public_address] { return current_public_ip(*address); };

  // A shard stops (its sockets closed, its thread joined) when it is destroyed: however this
  // task ends, cancellation included.
  std::vector<std::unique_ptr<turn::TurnShard>> shards;
  try {
    for (auto& socket : *listeners) {
      shards.push_back(std::make_unique<turn::TurnShard>(std::move(socket), shared, generator));
      shards.back()->start();
    }
  } catch (const std::system_error& e) {  // no thread for a shard
    co_return turn_start_error(core::Error(e.what()));
  }
  core::print_out("[turn] " + describe_turn(*config));

  if (!integrated.public_host) {
    co_await wait_forever();
    co_return core::Status{};
  }
  const auto interval = integrated.resolve_interval;
  const std::string& host = *integrated.public_host;
  core::print_out("[turn] " + host + " se vuelve a resolver cada " + std::to_string(interval.count()) + " s");
  auto report = [event_log](const turn::WatchReport& r) {
    if (r.to_stderr) {
      core::print_err("[turn] " + r.text);
    } else {
      core::print_out("[turn] " + r.text);
    }
    if (event_log) event_log(r.text);
  };
  co_await turn::watch_public_name(host, integrated.public_address, interval, turn::system_name_lookup(), report);
  co_return core::Status{};
}

}  // namespace tervol::server
