#pragma once
// What a front end decides for a session flow: its time limits and the user's settings. The
// front end reads the environment once into these and hands them down; the flows read nothing
// themselves. The defaults are the program's; tests shorten the limits.

#include <chrono>

#include "remote/clip_watch.hpp"
#include "remote/screens_channel.hpp"
#include "remote/video_settings.hpp"
#include "rtc/ice_server.hpp"

namespace tervol::session {

// Those that keep a signalling connection silent must fit under the server's idle limit: checked
// in app/timing_fit.cpp.
inline constexpr std::chrono::seconds CONNECTED_TIMEOUT{20};
inline constexpr std::chrono::seconds NEGOTIATION_TIMEOUT{30};
inline constexpr std::chrono::seconds DIRECT_CONNECT_DEADLINE{30};
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{25};
inline constexpr std::chrono::seconds HOST_NEGOTIATION_TIMEOUT{30};

struct ConnectLimits {
  // From the connect request to the server's "connected".
  std::chrono::milliseconds connected_timeout = CONNECTED_TIMEOUT;
  // From building the offer to the host's answer applied.
  std::chrono::milliseconds negotiation_timeout = NEGOTIATION_TIMEOUT;
  // From the applied answer to the peer connection's "connected".
  std::chrono::milliseconds direct_connect_deadline = DIRECT_CONNECT_DEADLINE;
};

struct HostLimits {
  // Between pings to the signalling server (the first goes at once).
  std::chrono::milliseconds keepalive_interval = KEEPALIVE_INTERVAL;
  // A negotiation (peer connection, answer, gathering) that takes longer is given up; sharing
  // goes on.
  std::chrono::milliseconds negotiation_timeout = HOST_NEGOTIATION_TIMEOUT;
  // Between looks at the monitor list while "screens" is open (the watcher ends at the first
  // look after the channel has closed).
  std::chrono::milliseconds screen_list_poll = remote::SCREEN_LIST_POLL;
};

struct ConnectSettings {
  ConnectLimits limits;
  rtc::IcePolicy ice_policy = rtc::IcePolicy::all;  // relay: TURN relays only
  remote::ClipSettings clip;
};

struct HostSettings {
  HostLimits limits;
  rtc::IcePolicy ice_policy = rtc::IcePolicy::all;
  remote::VideoSettings video;
  bool key_debug = false;  // typed keys reach the log
  remote::ClipSettings clip;
};

}  // namespace tervol::session
