// The hub's handling of messages from a registered host, its connected controller and a stranger.
// Input: lines, each a speaker digit (0 host, 1 controller, 2 stranger) and one text message.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "server/server_state.hpp"
#include "server/signalling_session.hpp"

namespace {

using namespace tervol::server;

struct Connection {
  SignallingSession session;
  SessionReceiver inbox;
};

Connection open(const ServerHandle& handle, std::uint64_t conn) {
  auto [sender, receiver] = make_session_queue();
  {
    std::lock_guard lock(handle->mutex);
    handle->state.connections.emplace(conn, ConnectionEntry{sender, std::nullopt});
  }
  Connection c;
  c.session.conn = conn;
  c.session.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("192.0.2.7"), 40000);
  c.session.queue = std::move(sender);
  c.session.state = handle;
  c.inbox = std::move(receiver);
  return c;
}

void drain(Connection& c) {
  while (c.inbox.try_recv()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto handle = new_server_handle();
  Connection people[3] = {open(handle, 1), open(handle, 2), open(handle, 3)};
  // The host is registered and the controller has found it, as after a successful "connect".
  {
    std::lock_guard lock(handle->mutex);
    handle->state.hosts.emplace("123456789", HostEntry{people[0].session.peer, 1, 0});
    handle->state.connections.at(2).target = 1;
  }
  people[0].session.registered = true;
  people[1].session.target = 1;

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto& speaker = people[static_cast<unsigned char>(line[0]) % 3];
    if (handle_text_message(speaker.session, line.substr(1)) == SessionStep::end) {
      speaker.session.registered = false;
      speaker.session.target.reset();
    }
    for (auto& c : people) drain(c);
  }
  return 0;
}
