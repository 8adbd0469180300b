// Load client for the hub capacity benchmark (bench/hub_capacity.py runs it against a server it
// starts). Registers N hosts, then controllers connect to distinct hosts one at a time, then
// controllers relay signals to their hosts at a fixed rate. Prints the measurements as JSON,
// with the server's context switches and CPU time per relayed signal (from /proc).
//
//   bench_hub_load --port P --pid SERVER_PID --hosts N [--controllers C] [--signals S] [--rate R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<tcp::socket>;

namespace {

struct Options {
  unsigned short port = 0;
  int pid = 0;
  std::size_t hosts = 1000;
  std::size_t controllers = 1000;
  std::size_t signals = 5000;
  double rate = 1000;
};

std::map<std::string, long> memory_of(int pid) {
  std::map<std::string, long> out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    for (const char* key : {"VmRSS", "VmHWM"}) {
      if (line.rfind(std::string(key) + ":", 0) == 0) out[key] = std::atol(line.c_str() + std::strlen(key) + 1) * 1024;
    }
  }
  return out;
}

// The server's context switches (voluntary and not, every thread) and CPU seconds so far: what a
// relayed signal costs it, in figures that a busy machine does not blur the way it blurs latency.
struct ProcessCost {
  long switches = 0;
  double cpu_s = 0;
};

ProcessCost cost_of(int pid) {
  ProcessCost out;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (auto close = text.rfind(')'); close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
      if (i == 11) utime = std::stol(field);
      if (i == 12) stime = std::stol(field);
    }
    out.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        out.switches += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto k = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Each connection comes from its own loopback address (127.1.x.y, 250 per x), as real hosts and
// controllers come from many: the server caps the connections of one client address.
asio::ip::address_v4 source_address(std::size_t n) {
  return asio::ip::make_address_v4((127u << 24) | (1u << 16) | (static_cast<std::uint32_t>(n / 250 % 250) << 8) |
                                   static_cast<std::uint32_t>(n % 250 + 1));
}

awaitable<std::unique_ptr<Ws>> open_ws(unsigned short port) {
  static std::size_t opened = 0;
  auto ex = co_await asio::this_coro::executor;
  auto ws = std::make_unique<Ws>(ex);
  auto& socket = ws->next_layer();
  socket.open(tcp::v4());
  socket.bind({source_address(opened++), 0});
  co_await ws->next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, use_awaitable);
  ws->next_layer().set_option(tcp::no_delay(true));
  co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", use_awaitable);
  ws->text(true);
  co_return ws;
}

awaitable<nlohmann::json> read_json(Ws& ws) {
  beast::flat_buffer buffer;
  co_await ws.async_read(buffer, use_awaitable);
  co_return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

// Runs make(i) for every i with at most `limit` in flight.
template <class F>
awaitable<void> bounded(std::size_t n, std::size_t limit, F make) {
  auto ex = co_await asio::this_coro::executor;
  std::size_t next = 0, running = 0;
  asio::steady_timer done(ex, Clock::time_point::max());
  auto worker = [&]() -> awaitable<void> {
    while (next < n) co_await make(next++);
    if (--running == 0) done.cancel();
  };
  for (std::size_t w = 0; w < std::min(limit, n); ++w) {
    ++running;
    asio::co_spawn(ex, worker(), asio::detached);
  }
  boost::system::error_code ec;
  if (running) co_await done.async_wait(asio::redirect_error(use_awaitable, ec));
}

struct SignalLog {
  std::vector<Clock::time_point> sent, arrived;
  std::vector<bool> got;
  std::size_t arrivals = 0;
  std::size_t expected = 0;
  asio::steady_timer* all_in = nullptr;
};

awaitable<void> read_signals(Ws* ws, SignalLog* log) {
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    co_await ws->async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    auto now = Clock::now();
    auto msg = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
    auto seq = msg["data"].get<std::size_t>();
    log->arrived[seq] = now;
    log->got[seq] = true;
    if (++log->arrivals == log->expected) log->all_in->cancel();
  }
}

awaitable<void> run(Options o, nlohmann::ordered_json& out) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  auto base = memory_of(o.pid);

  std::vector<std::unique_ptr<Ws>> hosts(o.hosts);
  std::vector<std::string> ids(o.hosts);
  auto t0 = Clock::now();
  co_await bounded(o.hosts, 256, [&](std::size_t i) -> awaitable<void> {
    hosts[i] = co_await open_ws(o.port);
    co_await hosts[i]->async_write(asio::buffer(std::string(R"({"t":"register"})")), use_awaitable);
    ids[i] = (co_await read_json(*hosts[i]))["id"];
  });
  double reg_secs = std::chrono::duration<double>(Clock::now() - t0).count();
  pause.expires_after(std::chrono::seconds(1));
  co_await pause.async_wait(use_awaitable);
  auto idle = memory_of(o.pid);

  std::size_t c = std::min(o.controllers, o.hosts);
  std::vector<std::unique_ptr<Ws>> ctl(c);
  co_await bounded(c, 64, [&](std::size_t i) -> awaitable<void> { ctl[i] = co_await open_ws(o.port); });
  std::vector<double> connect_ms;
  for (std::size_t i = 0; i < c; ++i) {
    auto t = Clock::now();
    co_await ctl[i]->async_write(asio::buffer(R"({"t":"connect","id":")" + ids[i] + R"("})"), use_awaitable);
    auto answer = co_await read_json(*ctl[i]);
    connect_ms.push_back(ms_since(t));
    if (answer["t"] != "connected") throw std::runtime_error("connect failed");
  }

  // Each host reads its relayed signals; "data" is the sequence number.
  SignalLog log;
  log.sent.resize(o.signals);
  log.arrived.resize(o.signals);
  log.got.assign(o.signals, false);
  log.expected = o.signals;
  asio::steady_timer all_in(ex, Clock::time_point::max());
  log.all_in = &all_in;
  for (std::size_t i = 0; i < c; ++i) asio::co_spawn(ex, read_signals(hosts[i].get(), &log), asio::detached);
  const ProcessCost cost_before = cost_of(o.pid);
  auto start = Clock::now();
  for (std::size_t seq = 0; seq < o.signals; ++seq) {
    auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seq / o.rate));
    if (due > Clock::now()) {
      pause.expires_at(due);
      co_await pause.async_wait(use_awaitable);
    }
    std::string text = R"({"t":"signal","data":)" + std::to_string(seq) + "}";
    log.sent[seq] = Clock::now();
    co_await ctl[seq % c]->async_write(asio::buffer(text), use_awaitable);
  }
  double send_secs = std::chrono::duration<double>(Clock::now() - start).count();
  all_in.expires_after(std::chrono::seconds(30));
  boost::system::error_code ec;
  if (log.arrivals < o.signals) co_await all_in.async_wait(asio::redirect_error(use_awaitable, ec));
  const ProcessCost cost_after = cost_of(o.pid);
  std::vector<double> signal_ms;
  for (std::size_t s = 0; s < o.signals; ++s) {
    if (log.got[s]) signal_ms.push_back(std::chrono::duration<double, std::milli>(log.arrived[s] - log.sent[s]).count());
  }
  auto peak = memory_of(o.pid);

  out["hosts"] = o.hosts;
  out["registrations_per_s"] = static_cast<double>(o.hosts) / reg_secs;
  out["rss_base_mb"] = base["VmRSS"] / 1048576.0;
  out["rss_idle_mb"] = idle["VmRSS"] / 1048576.0;
  out["bytes_per_idle_connection"] = static_cast<double>(idle["VmRSS"] - base["VmRSS"]) / static_cast<double>(o.hosts);
  out["peak_rss_mb"] = peak["VmHWM"] / 1048576.0;
  out["peak_bytes_per_connection"] = static_cast<double>(peak["VmHWM"] - base["VmRSS"]) / static_cast<double>(o.hosts + c);
  out["controllers"] = c;
  out["connect_p50_ms"] = percentile(connect_ms, 50);
  out["connect_p99_ms"] = percentile(connect_ms, 99);
  out["signals_sent"] = o.signals;
  out["signals_arrived"] = signal_ms.size();
  out["signal_rate_per_s"] = static_cast<double>(o.signals) / send_secs;
  out["signal_p50_ms"] = percentile(signal_ms, 50);
  out["signal_p99_ms"] = percentile(signal_ms, 99);
  out["signal_max_ms"] = percentile(signal_ms, 100);
  out["server_switches_per_signal"] =
      static_cast<double>(cost_after.switches - cost_before.switches) / static_cast<double>(o.signals);
  out["server_cpu_us_per_signal"] = (cost_after.cpu_s - cost_before.cpu_s) * 1e6 / static_cast<double>(o.signals);

  for (auto& w : ctl) w->next_layer().close();
  for (auto& w : hosts) w->next_layer().close();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    std::string v = argv[i + 1];
    if (k == "--port") o.port = static_cast<unsigned short>(std::stoi(v));
    else if (k == "--pid") o.pid = std::stoi(v);
    else if (k == "--hosts") o.hosts = std::stoul(v);
    else if (k == "--controllers") o.controllers = std::stoul(v);
    else if (k == "--signals") o.signals = std::stoul(v);
    else if (k == "--rate") o.rate = std::stod(v);
  }
  asio::io_context io(1);
  nlohmann::ordered_json out;
  std::exception_ptr failure;
  asio::co_spawn(io, run(o, out), [&](std::exception_ptr e) { failure = e; io.stop(); });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::cerr << "bench_hub_load: " << e.what() << "\n";
      return 1;
    }
  }
  std::cout << out.dump(1) << "\n";
  return 0;
}
