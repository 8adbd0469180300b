// One side of a data-channel session for the WebRTC tests: builds a peer connection as the
// client does, exchanges a non-trickle offer and answer through files in a folder, opens (or
// receives) the session's six channels, sends text and binary on each and reports what happens
// as lines on stdout. Commands on stdin: "close", "flood <megabytes>", "bye" (the peer closes
// its connection from inside its message handler), "stream" (a small message on "input" every
// 500 ms, as a session's steady traffic), "exit".
//
//   peer_probe offer|answer <folder> [--turn URL USER PASS] [--limit SECONDS]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "core/asio.hpp"
#include "rtc/async_ops.hpp"
#include "session/relay_route.hpp"
#include "session/peer.hpp"

using namespace tervol;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> labels = {"video", "input", "clip", "clipimg", "file", "screens"};

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return out;
}

struct Probe {
  Probe(asio::io_context& context, std::string side, fs::path folder)
      : io(context), role(std::move(side)), dir(std::move(folder)) {}

  asio::io_context& io;
  std::string role;
  fs::path dir;
  std::vector<rtc::IceServer> servers;
  rtc::PeerFactory factory = rtc_stack::stack_peer_factory();
  std::chrono::seconds limit{30};

  rtc::PeerConnectionPtr pc;
  std::map<std::string, rtc::DataChannelPtr> channels;  // touched on io only
  std::set<std::string> open_labels;
  bool connected = false;
  bool messages_sent = false;
  bool ended = false;
  bool local_close = false;

  void post(std::function<void()> f) { asio::post(io, std::move(f)); }

  void watch_channel(const rtc::DataChannelPtr& channel) {
    const std::string label = channel->label();
    channels[label] = channel;
    std::weak_ptr<rtc::PeerConnection> weak_pc = pc;
    std::weak_ptr<rtc::DataChannel> weak_channel = channel;
    channel->on_open([this, label, weak_channel] {
      // Straight from the handler (a stack thread on the offering side): the channel reads
      // open and takes a message.
      if (auto ch = weak_channel.lock()) {
        say("open-state " + label + " " + std::string(rtc::to_string(ch->ready_state())));
        if (auto sent = ch->send_text("abierto " + label); !sent) {
          say("send-failed " + label + " " + sent.error().chain());
        }
      }
      post([this, label] {
        say("channel open " + label);
        open_labels.insert(label);
        if (open_labels.size() == labels.size()) say("all-open");
        maybe_send();
      });
    });
    channel->on_message([label, weak_pc](rtc::ChannelMessage m) {
      if (!m.binary && m.data == "bye") {
        // Closing straight from the stack's own thread must neither block nor deadlock.
        say("closing-in-callback");
        if (auto alive = weak_pc.lock()) alive->close();
        say("close-returned");
      } else if (!m.binary && m.data != "latido") {
        say("recv " + label + " text " + m.data);
      } else {
        // The sender's seed is the message length modulo 251.
        const bool intact = m.data == pattern(m.data.size(), m.data.size() % 251);
        say("recv " + label + " binary " + std::to_string(m.data.size()) +
            (intact ? " ok" : " corrupt"));
      }
    });
    channel->on_close([label] { say("channel closed " + label); });
  }

  void maybe_send() {
    if (messages_sent || !connected || open_labels.size() != labels.size()) return;
    messages_sent = true;
    for (const auto& label : labels) {
      auto& channel = channels[label];
      for (std::size_t size : {3u, 16008u, 65536u}) {
        // A video chunk's size goes the way the video sender sends: the bytes handed over.
        const std::string bytes = pattern(size, size % 251);
        auto sent = size == 16008u ? channel->send_binary_owned(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
                                   : channel->send_binary(bytes);
        if (!sent) {
          say("send-failed " + label + " " + sent.error().chain());
        }
      }
      if (auto sent = channel->send_text("hola desde " + role + " por " + label); !sent) {
        say("send-failed " + label + " " + sent.error().chain());
      }
    }
    auto too_big = channels["file"]->send_binary(std::string(65537, 'x'));
    say(std::string("oversize ") + (too_big ? "accepted" : "refused"));
    say("sent");
  }

  void on_state(rtc::PeerState state) {
    say("state " + std::string(rtc::to_string(state)));
    if (state == rtc::PeerState::connected && !connected) {
      connected = true;
      asio::co_spawn(io, report_route(), asio::detached);
      maybe_send();
    }
    if ((state == rtc::PeerState::disconnected || state == rtc::PeerState::failed ||
         state == rtc::PeerState::closed) &&
        !ended) {
      ended = true;
      say("ended " + std::string(rtc::to_string(state)));
      asio::co_spawn(io, finish(), asio::detached);
    }
  }

  awaitable<void> report_route() {
    say("route " + co_await session::route_kind_text(pc));
  }

  awaitable<void> finish() {
    const auto started = std::chrono::steady_clock::now();
    co_await rtc::async_close(pc);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    say("closed-done " + std::to_string(ms.count()) + "ms");
    channels.clear();
    pc.reset();
    io.stop();
  }

  awaitable<void> stream() {
    for (int i = 1; i <= 100000 && !ended; ++i) {
      if (auto sent = channels["input"]->send_text("latido"); !sent) break;
      say("streamed " + std::to_string(i));
      co_await sleep(500ms);
    }
  }

  awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(io, d);
    co_await timer.async_wait(use_awaitable);
  }

  awaitable<std::optional<std::string>> wait_file(const fs::path& path) {
    for (int i = 0; i < 3000; ++i) {
      if (fs::exists(path)) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        co_return text.str();
      }
      co_await sleep(20ms);
    }
    co_return std::nullopt;
  }

  static void write_file(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".tmp";
    std::ofstream(temp) << text;
    fs::rename(temp, path);
  }

  awaitable<bool> negotiate() {
    if (role == "offer") {
      for (const auto& label : labels) {
        auto channel = pc->create_data_channel(label, label != "video");
        if (!channel) {
          say("error " + channel.error().chain());
          co_return false;
        }
        watch_channel(*channel);
      }
      auto offer = co_await rtc::async_create_offer(pc);
      if (!offer) {
        say("error " + offer.error().chain());
        co_return false;
      }
      say("offer-created");
      if (auto set = co_await rtc::async_set_local_description(pc, *offer); !set) {
        say("error " + set.error().chain());
        co_return false;
      }
      say("local-set");
      auto sdp = co_await session::gathered_local_sdp(pc);
      if (!sdp) {
        say("error " + sdp.error().text());
        co_return false;
      }
      say("candidates " + std::to_string(count_candidates(*sdp)));
      write_file(dir / "offer.sdp", *sdp);
      auto answer = co_await wait_file(dir / "answer.sdp");
      if (!answer) co_return false;
      // Named before the co_await: an aggregate (see core/asio.hpp).
      rtc::SessionDescription remote{rtc::SdpType::answer, *answer};
      auto set = co_await rtc::async_set_remote_description(pc, std::move(remote));
      if (!set) say("error " + set.error().chain());
      co_return set.ok();
    }
    auto offer = co_await wait_file(dir / "offer.sdp");
    if (!offer) co_return false;
    rtc::SessionDescription remote{rtc::SdpType::offer, *offer};
    auto remote_set = co_await rtc::async_set_remote_description(pc, std::move(remote));
    if (!remote_set) {
      say("error " + remote_set.error().chain());
      co_return false;
    }
    auto answer = co_await rtc::async_create_answer(pc);
    if (!answer) {
      say("error " + answer.error().chain());
      co_return false;
    }
    if (auto set = co_await rtc::async_set_local_description(pc, *answer); !set) {
      say("error " + set.error().chain());
      co_return false;
    }
    auto sdp = co_await session::gathered_local_sdp(pc);
    if (!sdp) {
      say("error " + sdp.error().text());
      co_return false;
    }
    say("candidates " + std::to_string(count_candidates(*sdp)));
    write_file(dir / "answer.sdp", *sdp);
    co_return true;
  }

  static int count_candidates(const std::string& sdp) {
    int n = 0;
    for (std::size_t at = sdp.find("a=candidate"); at != std::string::npos;
         at = sdp.find("a=candidate", at + 1)) {
      ++n;
    }
    return n;
  }

  awaitable<void> run() {
    // A front end of its own: TERVOL_FORCE_RELAY is read as the program reads it.
    auto built = co_await session::build_peer_connection(factory,
                                                         servers, app::ice_policy_from_env());
    if (!built) {
      say("build-failed " + built.error().text());
      io.stop();
      co_return;
    }
    pc = *built;
    say("built");
    std::weak_ptr<rtc::PeerConnection> weak = pc;
    pc->on_state_change([this](rtc::PeerState s) { post([this, s] { on_state(s); }); });
    pc->on_data_channel([this](rtc::DataChannelPtr ch) {
      post([this, ch] {
        say("announced " + ch->label() + " " + std::string(rtc::to_string(ch->ready_state())));
        watch_channel(ch);
      });
    });

    // The whole set-up, gathering included, is bounded by the limit.
    asio::steady_timer deadline(io, limit);
    auto outcome = co_await (negotiate() || deadline.async_wait(use_awaitable));
    if (outcome.index() == 1 || !std::get<0>(outcome)) {
      say(outcome.index() == 1 ? "timeout" : "negotiation-failed");
      local_close = true;
      ended = true;
      co_await finish();
      co_return;
    }
    say("negotiated");
    // Connected and all channels open within the limit, or give up.
    for (int i = 0; i < 100000 && !(connected && open_labels.size() == labels.size()); ++i) {
      if (ended) co_return;
      if (std::chrono::steady_clock::now() >= deadline.expiry()) {
        say("timeout");
        ended = true;
        co_await finish();
        co_return;
      }
      co_await sleep(10ms);
    }
  }

  void command(const std::string& line) {
    if (line == "close") {
      say("closing");
      local_close = true;
      if (!ended) {
        ended = true;
        asio::co_spawn(io, finish(), asio::detached);
      }
    } else if (line.starts_with("flood ")) {
      // Queue far more than the peer can take at once, with no flow control.
      const std::size_t megabytes = std::stoul(line.substr(6));
      auto channel = channels["file"];
      const std::string chunk = pattern(16000, 16000 % 251);
      std::size_t sent = 0;
      for (std::size_t i = 0; i < megabytes * 1000000 / chunk.size(); ++i) {
        if (!channel->send_binary(chunk)) break;
        sent += chunk.size();
      }
      say("flooded " + std::to_string(sent) + " buffered " +
          std::to_string(channel->buffered_amount()));
    } else if (line == "stream") {
      asio::co_spawn(io, stream(), asio::detached);
    } else if (line == "bye") {
      if (auto sent = channels["input"]->send_text("bye"); !sent) say("send-failed bye");
    } else if (line == "exit") {
      std::_Exit(0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "uso: peer_probe offer|answer <carpeta> [--turn URL USER PASS] [--limit S]\n";
    return 2;
  }
  asio::io_context io;
  Probe probe(io, argv[1], argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--turn" && i + 3 < argc) {
      probe.servers.push_back(rtc::IceServer{
          {argv[i + 1]}, argv[i + 2], argv[i + 3], rtc::CredentialKind::password});
      i += 3;
    } else if (arg == "--limit" && i + 1 < argc) {
      probe.limit = std::chrono::seconds(std::stoi(argv[++i]));
    }
  }
  auto guard = asio::make_work_guard(io);
  std::thread([&io, &probe] {
    std::string line;
    while (std::getline(std::cin, line)) {
      asio::post(io, [&probe, line] { probe.command(line); });
    }
  }).detach();
  asio::co_spawn(io, probe.run(), asio::detached);
  io.run();
  std::fflush(stdout);
  std::_Exit(0);  // the stdin reader may still be blocked
}
