// Data-channel throughput and round trip between two processes on loopback, through the real
// stack. The benchmark re-runs itself in a network namespace of its own (only lo), starts a
// copy of itself as the answering peer and exchanges the offer and answer over pipes.
//
//   bench_datachannel                  (needs root for unshare)
//
// Throughput: 200 MB in 16000-byte messages on an ordered channel, pausing while more than
// 4 MB is buffered and resuming at the buffered-amount-low event (1 MB). Round trip: 32-byte
// messages echoed by the peer, one at a time; the median and the 99th percentile are reported.
// Frame: what one screen frame costs on the unordered "video" channel. A 650,000-byte picture is
// cut into the video chunks (16000 data bytes each) and sent at once, 30 frames a second; the
// peer rebuilds each frame and answers with the times (on the shared monotonic clock) its first
// chunk arrived and the frame completed. Reported: p50 / p90 / max from the first send to the
// frame complete on the peer, to the first chunk there, and to the stack taking the last chunk
// from the channel's queue (the buffered amount back at 0).
// The throughput run also reports the CPU seconds each end spent per 100 MB (both processes
// whole, the stack's threads included) and the datagrams the namespace's UDP dropped for a full
// socket buffer.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <span>
#include <sstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "remote/video/video_chunk.hpp"
#include "rtc/peer_connection.hpp"

namespace rtc = tervol::rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t chunk_size = 16000;
constexpr std::uint64_t bulk_bytes = 200'000'000;
constexpr std::uint64_t high_water = 4'000'000;
constexpr std::uint64_t low_water = 1'000'000;
constexpr int round_trips = 2000;
constexpr std::size_t frame_bytes = 650'000;
constexpr int frames_sent = 300;
constexpr auto frame_period = std::chrono::microseconds(33'333);
constexpr auto step_limit = 60s;

// A value handed from a stack thread to the benchmark thread.
template <class T>
class Mailbox {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
  }
  std::optional<T> take(std::chrono::milliseconds limit = step_limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [this] { return !items_.empty(); })) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

// CPU seconds this process has used so far, all threads.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A counter of the namespace's UDP (IPv4 and IPv6 together), e.g. "RcvbufErrors".
std::uint64_t udp_counter(const std::string& name) {
  std::uint64_t total = 0;
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header)) {
    if (!header.starts_with("Udp: ") || !std::getline(snmp, values)) continue;
    std::istringstream keys(header), nums(values);
    std::string key, num;
    while (keys >> key && nums >> num) {
      if (key == name) total += std::stoull(num);
    }
    break;
  }
  std::ifstream snmp6("/proc/net/snmp6");
  std::string key;
  std::uint64_t value = 0;
  while (snmp6 >> key >> value) {
    if (key == "Udp6" + name) total += value;
  }
  return total;
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "bench_datachannel: " << what << "\n";
  std::exit(1);
}

tervol::core::Result<rtc::PeerConnectionPtr> create_peer() {
  return tervol::rtc_stack::create_stack_peer_connection({});
}

// Completion callbacks made blocking, for a program that has nothing else to do meanwhile.
template <class T, class Start>
T wait_for(Start start) {
  Mailbox<T> box;
  start([&box](T value) { box.put(std::move(value)); });
  auto value = box.take();
  if (!value) fail("the stack did not answer");
  return std::move(*value);
}

std::string local_sdp(rtc::PeerConnection& pc, rtc::SdpType type) {
  auto description = wait_for<tervol::core::Result<rtc::SessionDescription>>([&](auto done) {
    if (type == rtc::SdpType::offer) {
      pc.create_offer(done);
    } else {
      pc.create_answer(done);
    }
  });
  if (!description) fail(description.error().chain());
  auto set = wait_for<tervol::core::Status>(
      [&](auto done) { pc.set_local_description(*description, done); });
  if (!set) fail(set.error().chain());
  wait_for<bool>([&](auto done) { pc.on_gathering_complete([done] { done(true); }); });
  auto gathered = pc.local_description();
  if (!gathered) fail("sin SDP local");
  return gathered->sdp;
}

void set_remote(rtc::PeerConnection& pc, rtc::SdpType type, std::string sdp) {
  auto set = wait_for<tervol::core::Status>([&](auto done) {
    pc.set_remote_description({type, std::move(sdp)}, done);
  });
  if (!set) fail(set.error().chain());
}

void write_block(int fd, const std::string& text) {
  const std::string block = text + "\nEND\n";
  for (std::size_t at = 0; at < block.size();) {
    const ssize_t n = ::write(fd, block.data() + at, block.size() - at);
    if (n <= 0) fail("pipe write");
    at += static_cast<std::size_t>(n);
  }
}

std::string read_block(int fd) {
  std::string text;
  char c = 0;
  while (text.size() < 1'000'000 && ::read(fd, &c, 1) == 1) {
    text += c;
    if (text.ends_with("\nEND\n")) return text.substr(0, text.size() - 5);
  }
  fail("pipe read");
}

// ---------------------------------------------------------------- answering peer

int run_answerer() {
  auto created = create_peer();
  if (!created) fail(created.error().chain());
  auto pc = *created;
  std::atomic<std::uint64_t> received{0};
  Mailbox<bool> ended;
  pc->on_state_change([&](rtc::PeerState s) {
    if (s == rtc::PeerState::disconnected || s == rtc::PeerState::failed ||
        s == rtc::PeerState::closed) {
      ended.put(true);
    }
  });
  pc->on_data_channel([&](rtc::DataChannelPtr channel) {
    std::weak_ptr<rtc::DataChannel> weak = channel;
    if (channel->label() == "ping") {
      // Echo at once, as the program's handlers answer small control messages.
      channel->on_message([weak](rtc::ChannelMessage m) {
        if (auto ch = weak.lock()) (void)ch->send_binary(m.data);
      });
    } else if (channel->label() == "frame") {
      // Rebuilds each frame as the controller does; answers "<frame> <first ns> <complete ns>".
      struct Frames {
        std::mutex mu;
        tervol::remote::FrameAssembler assembler;
        std::uint32_t current = 0;
        std::int64_t first_ns = 0;
      };
      auto frames = std::make_shared<Frames>();
      channel->on_message([weak, frames](rtc::ChannelMessage m) {
        const auto now = monotonic_ns();
        if (!m.binary || m.data.size() < tervol::remote::video_chunk_header_bytes) return;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.data.data());
        const std::uint32_t number = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | bytes[3];
        std::lock_guard lock(frames->mu);
        if (frames->first_ns == 0 || number != frames->current) {
          frames->current = number;
          frames->first_ns = now;
        }
        auto jpeg = tervol::remote::reassemble_chunk(frames->assembler, std::span(bytes, m.data.size()));
        if (!jpeg) return;
        const std::string reply = std::to_string(number) + " " + std::to_string(frames->first_ns) + " " +
                                  std::to_string(monotonic_ns()) + " " + std::to_string(jpeg->size());
        frames->first_ns = 0;
        if (auto ch = weak.lock()) (void)ch->send_text(reply);
      });
    } else if (channel->label() == "bulk") {
      channel->on_message([weak, &received](rtc::ChannelMessage m) {
        if (m.binary) received += m.data.size();
        if (!m.binary && m.data == "count?") {
          // The bytes since the last question, then this process's CPU seconds so far.
          const std::string reply =
              std::to_string(received.exchange(0)) + " " + std::to_string(process_cpu_seconds());
          if (auto ch = weak.lock()) (void)ch->send_text(reply);
        }
      });
    }
  });
  set_remote(*pc, rtc::SdpType::offer, read_block(STDIN_FILENO));
  write_block(STDOUT_FILENO, local_sdp(*pc, rtc::SdpType::answer));
  ended.take(std::chrono::minutes(30));
  wait_for<bool>([&](auto done) { pc->close([done] { done(true); }); });
  return 0;
}

// ---------------------------------------------------------------- offering side (benchmarks)

struct Session {
  rtc::PeerConnectionPtr pc;
  rtc::DataChannelPtr bulk;
  rtc::DataChannelPtr ping;
  rtc::DataChannelPtr frame;
  Mailbox<rtc::ChannelMessage> bulk_replies;
  Mailbox<std::string> frame_replies;
  std::atomic<std::int64_t> frame_drained_ns{0};
  Mailbox<std::string> pongs;
  std::mutex low_mu;
  std::condition_variable low_cv;
  pid_t child = -1;
};

Session* session = nullptr;

void open_session() {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) fail("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    ::execl("/proc/self/exe", "bench_datachannel", "--answerer", nullptr);
    std::_Exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  session = new Session;
  session->child = child;
  auto created = create_peer();
  if (!created) fail(created.error().chain());
  session->pc = *created;
  auto bulk = session->pc->create_data_channel("bulk", true);
  auto ping = session->pc->create_data_channel("ping", true);
  auto frame = session->pc->create_data_channel("frame", false);
  if (!bulk || !ping || !frame) fail("create_data_channel");
  session->bulk = *bulk;
  session->ping = *ping;
  session->frame = *frame;
  Mailbox<bool> opened;
  for (const auto& channel : {session->bulk, session->ping, session->frame}) {
    channel->on_open([&opened] { opened.put(true); });
  }
  session->bulk->on_message([](rtc::ChannelMessage m) { session->bulk_replies.put(m); });
  session->ping->on_message([](rtc::ChannelMessage m) { session->pongs.put(m.data); });
  session->frame->on_message([](rtc::ChannelMessage m) { session->frame_replies.put(m.data); });
  // Fires when the buffered amount falls back to 0: the stack has taken every chunk.
  session->frame->set_buffered_amount_low_threshold(1);
  session->frame->on_buffered_amount_low([] { session->frame_drained_ns = monotonic_ns(); });
  session->bulk->set_buffered_amount_low_threshold(low_water);
  session->bulk->on_buffered_amount_low([] {
    std::lock_guard lock(session->low_mu);
    session->low_cv.notify_all();
  });

  write_block(to_child[1], local_sdp(*session->pc, rtc::SdpType::offer));
  set_remote(*session->pc, rtc::SdpType::answer, read_block(from_child[0]));
  if (!opened.take() || !opened.take() || !opened.take()) fail("channels did not open");
}

void close_session() {
  if (session == nullptr) return;
  wait_for<bool>([](auto done) { session->pc->close([done] { done(true); }); });
  int status = 0;
  ::waitpid(session->child, &status, 0);
}

// The answerer's reply to "count?": bytes received since the last question, its CPU seconds.
std::pair<std::uint64_t, double> ask_count() {
  if (!session->bulk->send_text("count?")) fail("send");
  auto reply = session->bulk_replies.take();
  if (!reply) fail("the peer did not answer");
  std::istringstream in(reply->data);
  std::uint64_t bytes = 0;
  double cpu = 0;
  if (!(in >> bytes >> cpu)) fail("unexpected reply: " + reply->data);
  return {bytes, cpu};
}

void BM_Throughput(benchmark::State& state) {
  const std::string chunk(chunk_size, 'x');
  (void)ask_count();  // zero the count, and the answerer's CPU time before the run
  const double peer_cpu_before = ask_count().second;
  const double own_cpu_before = process_cpu_seconds();
  const std::uint64_t drops_before = udp_counter("RcvbufErrors") + udp_counter("SndbufErrors");
  for (auto _ : state) {
    std::uint64_t sent = 0;
    while (sent < bulk_bytes) {
      if (session->bulk->buffered_amount() > high_water) {
        std::unique_lock lock(session->low_mu);
        session->low_cv.wait_for(lock, 10ms, [] {
          return session->bulk->buffered_amount() <= low_water;
        });
        continue;
      }
      if (!session->bulk->send_binary(chunk)) fail("send");
      sent += chunk.size();
    }
    // Done when the peer has it all (ordered channel: the question comes after the data).
    const auto [received, peer_cpu_after] = ask_count();
    if (received != sent) fail("peer did not receive everything");
    const double per_100mb = 100e6 / static_cast<double>(sent);
    state.counters["sender_cpu_s_per_100MB"] = (process_cpu_seconds() - own_cpu_before) * per_100mb;
    state.counters["receiver_cpu_s_per_100MB"] = (peer_cpu_after - peer_cpu_before) * per_100mb;
  }
  state.counters["udp_drops"] = static_cast<double>(
      udp_counter("RcvbufErrors") + udp_counter("SndbufErrors") - drops_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_bytes));
}
BENCHMARK(BM_Throughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip(benchmark::State& state) {
  const std::string message(32, 'p');
  std::vector<double> micros;
  micros.reserve(round_trips);
  for (auto _ : state) {
    for (int i = 0; i < round_trips; ++i) {
      const auto start = Clock::now();
      if (!session->ping->send_binary(message)) fail("send");
      if (!session->pongs.take()) fail("no echo");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["round_trips"] = static_cast<double>(micros.size());
}
BENCHMARK(BM_RoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();


double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

void BM_Frame(benchmark::State& state) {
  std::vector<std::uint8_t> jpeg(frame_bytes);
  for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 31 + 7);
  std::vector<double> complete_ms, first_ms, drained_ms;
  std::vector<std::int64_t> started(frames_sent, 0);
  int answered = 0;
  // A reply is "<frame> <first ns> <complete ns> <bytes>".
  auto take_reply = [&](std::chrono::milliseconds limit) {
    auto reply = session->frame_replies.take(limit);
    if (!reply) return false;
    std::istringstream in(*reply);
    std::uint32_t number = 0;
    std::int64_t first = 0, complete = 0;
    std::size_t bytes = 0;
    if (!(in >> number >> first >> complete >> bytes) || number >= started.size() || bytes != frame_bytes) {
      fail("unexpected frame reply: " + *reply);
    }
    first_ms.push_back(static_cast<double>(first - started[number]) / 1e6);
    complete_ms.push_back(static_cast<double>(complete - started[number]) / 1e6);
    ++answered;
    return true;
  };
  const std::uint64_t drops_before = udp_counter("RcvbufErrors") + udp_counter("SndbufErrors");
  for (auto _ : state) {
    auto due = Clock::now();
    for (int n = 0; n < frames_sent; ++n) {
      while (Clock::now() < due) {
        if (!take_reply(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()) + 1ms)) break;
      }
      due += frame_period;
      // As the video sender does: the chunks are cut when the frame is taken, then handed over.
      session->frame_drained_ns = 0;
      started[n] = monotonic_ns();
      for (auto& chunk : tervol::remote::chunk_frame(static_cast<std::uint32_t>(n), jpeg)) {
        if (!session->frame->send_binary_owned(std::move(chunk))) fail("send");
      }
      // The drain of this frame, if it came before the next one is due.
      while (Clock::now() < due && session->frame_drained_ns == 0) (void)take_reply(1ms);
      if (const auto drained = session->frame_drained_ns.load(); drained != 0) {
        drained_ms.push_back(static_cast<double>(drained - started[n]) / 1e6);
      }
    }
    while (answered < frames_sent && take_reply(5s)) {
    }
  }
  if (answered != frames_sent) fail("not every frame arrived");
  state.counters["complete_p50_ms"] = percentile(complete_ms, 0.5);
  state.counters["complete_p90_ms"] = percentile(complete_ms, 0.9);
  state.counters["complete_max_ms"] = percentile(complete_ms, 1.0);
  state.counters["first_chunk_p50_ms"] = percentile(first_ms, 0.5);
  state.counters["stack_took_all_p50_ms"] = percentile(drained_ms, 0.5);
  state.counters["stack_took_all_p90_ms"] = percentile(drained_ms, 0.9);
  state.counters["udp_drops"] = static_cast<double>(
      udp_counter("RcvbufErrors") + udp_counter("SndbufErrors") - drops_before);
}
BENCHMARK(BM_Frame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--answerer") return run_answerer();
  if (std::getenv("TERVOL_BENCH_NETNS") == nullptr) {
    // Only loopback, and nothing leaves the machine: a namespace of our own.
    ::setenv("TERVOL_BENCH_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-n"),
                               const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\""),
                               const_cast<char*>("/proc/self/exe")};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // /proc/self/exe is read by the shell, which is not us: hand it our real path.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("readlink");
    args[5] = self;
    ::execvp("unshare", args.data());
    fail("unshare");
  }
  benchmark::Initialize(&argc, argv);
  open_session();
  benchmark::RunSpecifiedBenchmarks();
  close_session();
  benchmark::Shutdown();
  return 0;
}
