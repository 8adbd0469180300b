#pragma once
// What the session flows report to their front end. The flows never know which front end they
// serve: everything the user is to see leaves them through these sinks.
//
// Sink contract: a sink is called synchronously, from any thread, possibly concurrently with
// itself; it returns promptly and never waits on the flows or the network. Events arrive in the
// order of their source only. A frame sink runs while the video reassembly lock is held and must
// not call back into the controller's channel handlers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "remote/screens/screen_info.hpp"

namespace tervol::session {

namespace host_event {
struct Id {  // the host ID from "registered", unchanged (empty when the server sent none)
  std::string id;
};
struct Password {  // the one-time password now in force
  std::string password;
};
struct Status {  // progress or warning text, shown unchanged
  std::string text;
};
struct ClientConnected {};
struct Route {  // "relay (TURN)", "directa (P2P)" or "desconocida"
  std::string route;
};
struct ClientDisconnected {};
struct CaptureFailed {  // "No se puede capturar la pantalla: …": the client sees no picture
  std::string text;
};
}  // namespace host_event

using HostEvent =
    std::variant<host_event::Id, host_event::Password, host_event::Status,
                 host_event::ClientConnected, host_event::Route, host_event::ClientDisconnected,
                 host_event::CaptureFailed>;

namespace connect_event {
struct Screens {
  std::optional<std::size_t> selected;  // absent: the host shows all screens or names none
  std::vector<remote::ScreenInfo> screens;
};
struct Status {
  std::string text;
};
struct Connected {};
struct Route {
  std::string route;
};
struct Disconnected {};
}  // namespace connect_event

using ConnectEvent =
    std::variant<connect_event::Screens, connect_event::Status, connect_event::Connected,
                 connect_event::Route, connect_event::Disconnected>;

// One complete JPEG image of the remote screen.
using JpegFrame = std::vector<std::uint8_t>;

// A shared, reference-counted callable: copies share one callable (and whatever state it holds),
// which lives until the last copy is gone. Events are handed over by value.
template <class Event>
class Sink {
 public:
  Sink() = default;
  explicit Sink(std::function<void(Event)> fn)
      : fn_(std::make_shared<const std::function<void(Event)>>(std::move(fn))) {}

  void operator()(Event event) const {
    if (fn_ && *fn_) (*fn_)(std::move(event));
  }
  explicit operator bool() const { return fn_ && *fn_; }

 private:
  std::shared_ptr<const std::function<void(Event)>> fn_;
};

using HostEventSink = Sink<HostEvent>;
using ConnectEventSink = Sink<ConnectEvent>;
using FrameSink = Sink<JpegFrame>;

}  // namespace tervol::session
