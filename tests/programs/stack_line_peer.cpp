// One peer connection on the own ICE/DTLS/SCTP stack, driven by lines, for tests whose other
// peer is something else (a browser's RTCPeerConnection). Descriptions travel base64-encoded,
// one line each, and are sent only once gathering has completed (every a=candidate inside).
//
// Commands on stdin:
//   channel <label> ordered|unordered   a channel for the next offer
//   offer                               → "sdp <base64>"
//   answer <base64 offer>               → "sdp <base64 answer>"
//   remote <base64 answer>              → "remote-set"
//   text <label> <text…>                a text message
//   binary <label> <size>               a binary message of the test pattern
//   close-channel <label>               closes one channel
//   close                               closes the connection
// Lines on stdout: "announced <label> ordered|unordered" (a channel the peer opened),
// "open <label>", "recv <label> text <text>", "recv <label> binary <size> ok|corrupt",
// "channel closed <label>", "state <state>", "ended <state>", "closed-done", "error <text>".
//
// The binary pattern: byte i is (i * 7 + size % 251) & 0xFF.

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/asio.hpp"
#include "core/crypto.hpp"
#include "platform/rtc_stack/stack_data_channel.hpp"
#include "platform/rtc_stack/stack_peer_connection.hpp"
#include "rtc/async_ops.hpp"
#include "session/peer.hpp"

namespace asio = tervol::asio;

namespace {

std::mutex say_mu;
void say(const std::string& line) {
  std::lock_guard lock(say_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string line_pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + size % 251) & 0xFF);
  return out;
}

struct LinePeer {
  explicit LinePeer(asio::io_context& context) : io(context) {}

  asio::io_context& io;
  tervol::rtc::PeerConnectionPtr pc;
  std::map<std::string, tervol::rtc::DataChannelPtr> channels;  // io only
  bool ended = false;

  void watch(const tervol::rtc::DataChannelPtr& channel) {
    const std::string label = channel->label();
    channels[label] = channel;
    channel->on_open([label] { say("open " + label); });
    channel->on_message([label](tervol::rtc::ChannelMessage m) {
      if (!m.binary) {
        say("recv " + label + " text " + m.data);
      } else {
        say("recv " + label + " binary " + std::to_string(m.data.size()) +
            (m.data == line_pattern(m.data.size()) ? " ok" : " corrupt"));
      }
    });
    channel->on_close([label] { say("channel closed " + label); });
  }

  void on_state(tervol::rtc::PeerState state) {
    using tervol::rtc::PeerState;
    say("state " + std::string(tervol::rtc::to_string(state)));
    if ((state == PeerState::disconnected || state == PeerState::failed || state == PeerState::closed) && !ended) {
      ended = true;
      say("ended " + std::string(tervol::rtc::to_string(state)));
      asio::co_spawn(io, finish(), asio::detached);
    }
  }

  asio::awaitable<void> finish() {
    co_await tervol::rtc::async_close(pc);
    say("closed-done");
    channels.clear();
    io.stop();
  }

  // After the local description is set: the description with every candidate, as one line.
  asio::awaitable<void> send_gathered() {
    auto sdp = co_await tervol::session::gathered_local_sdp(pc);
    if (!sdp) {
      say("error " + sdp.error().text());
      co_return;
    }
    say("sdp " + tervol::core::base64_encode(*sdp));
  }

  // Sets the offer or answer just made as the local description, then sends it gathered.
  asio::awaitable<void> publish(tervol::core::Result<tervol::rtc::SessionDescription> made) {
    if (!made) {
      say("error " + made.error().chain());
      co_return;
    }
    if (auto set = co_await tervol::rtc::async_set_local_description(pc, *made); !set) {
      say("error " + set.error().chain());
      co_return;
    }
    co_await send_gathered();
  }

  asio::awaitable<void> offer() { co_await publish(co_await tervol::rtc::async_create_offer(pc)); }

  asio::awaitable<void> answer(std::string remote_sdp) {
    // Named before the co_await: an aggregate (see core/asio.hpp).
    tervol::rtc::SessionDescription remote{tervol::rtc::SdpType::offer, std::move(remote_sdp)};
    if (auto set = co_await tervol::rtc::async_set_remote_description(pc, std::move(remote)); !set) {
      say("error " + set.error().chain());
      co_return;
    }
    co_await publish(co_await tervol::rtc::async_create_answer(pc));
  }

  asio::awaitable<void> take_answer(std::string remote_sdp) {
    tervol::rtc::SessionDescription remote{tervol::rtc::SdpType::answer, std::move(remote_sdp)};
    auto set = co_await tervol::rtc::async_set_remote_description(pc, std::move(remote));
    say(set ? std::string("remote-set") : "error " + set.error().chain());
  }

  tervol::rtc::DataChannelPtr channel(const std::string& label) {
    auto found = channels.find(label);
    if (found == channels.end()) say("error no channel " + label);
    return found == channels.end() ? nullptr : found->second;
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string verb, label, arg;
    in >> verb;
    if (verb == "channel") {
      in >> label >> arg;
      auto made = pc->create_data_channel(label, arg != "unordered");
      if (made) watch(*made);
      else say("error " + made.error().chain());
    } else if (verb == "offer") {
      asio::co_spawn(io, offer(), asio::detached);
    } else if (verb == "answer" || verb == "remote") {
      in >> arg;
      auto sdp = tervol::core::base64_decode(arg);
      if (!sdp) say("error bad base64");
      else if (verb == "answer") asio::co_spawn(io, answer(*sdp), asio::detached);
      else asio::co_spawn(io, take_answer(*sdp), asio::detached);
    } else if (verb == "text" || verb == "binary") {
      in >> label;
      std::getline(in >> std::ws, arg);
      auto ch = channel(label);
      if (!ch) return;
      auto sent = verb == "text" ? ch->send_text(arg) : ch->send_binary(line_pattern(std::stoul(arg)));
      if (!sent) say("send-failed " + label + " " + sent.error().chain());
    } else if (verb == "close-channel") {
      in >> label;
      if (auto ch = channel(label)) ch->close();
    } else if (verb == "close" && !ended) {
      ended = true;
      asio::co_spawn(io, finish(), asio::detached);
    }
  }
};

}  // namespace

int main() {
  asio::io_context io;
  LinePeer peer(io);
  auto built = tervol::rtc_stack::create_stack_peer_connection(tervol::rtc::PeerConfig{});
  if (!built) {
    say("error " + built.error().chain());
    return 1;
  }
  peer.pc = *built;
  peer.pc->on_state_change([&](tervol::rtc::PeerState s) { asio::post(io, [&peer, s] { peer.on_state(s); }); });
  peer.pc->on_data_channel([&](tervol::rtc::DataChannelPtr ch) {
    auto* own = dynamic_cast<tervol::rtc_stack::StackDataChannel*>(ch.get());
    say("announced " + ch->label() + (own != nullptr && !own->ordered() ? " unordered" : " ordered"));
    asio::post(io, [&peer, ch] { peer.watch(ch); });
  });
  say("built");
  auto guard = asio::make_work_guard(io);
  std::thread([&io, &peer] {
    std::string line;
    while (std::getline(std::cin, line)) asio::post(io, [&peer, line] { peer.command(line); });
    asio::post(io, [&peer] { peer.command("close"); });
  }).detach();
  io.run();
  std::fflush(stdout);
  std::_Exit(0);  // the stdin reader may still be blocked
}
