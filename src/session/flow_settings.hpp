#pragma once
// What a front end decides for a session flow: its time limits and the user's settings. The
// front end reads the environment once into these and hands them down; the flows read nothing
// themselves. The defaults are the program's; tests shorten the limits.

#include <chrono>

#include "remote/clipboard/clip_watch.hpp"
#include "remote/screens/screens_channel.hpp"
#include "remote/video/video_settings.hpp"
#include "rtc/ice_server.hpp"

namespace tervol::session {

// Those that keep a signalling connection silent must fit under the server's idle limit: checked
// in app/timing_fit.cpp.
inline constexpr std::chrono::seconds default_connected_timeout{20};
inline constexpr std::chrono::seconds default_negotiation_timeout{30};
inline constexpr std::chrono::seconds default_direct_connect_deadline{30};
inline constexpr std::chrono::seconds default_keepalive_interval{25};
inline constexpr std::chrono::seconds host_negotiation_timeout{30};

struct ConnectLimits {
  // From the connect request to the server's "connected".
  std::chrono::milliseconds connected_timeout = default_connected_timeout;
  // From building the offer to the host's answer applied.
  std::chrono::milliseconds negotiation_timeout = default_negotiation_timeout;
  // From the applied answer to the peer connection's "connected".
  std::chrono::milliseconds direct_connect_deadline = default_direct_connect_deadline;
};

struct HostLimits {
  // Between pings to the signalling server (the first goes at once).
  std::chrono::milliseconds keepalive_interval = default_keepalive_interval;
  // A negotiation (peer connection, answer, gathering) that takes longer is given up; sharing
  // goes on.
  std::chrono::milliseconds negotiation_timeout = host_negotiation_timeout;
  // Between looks at the monitor list while "screens" is open (the watcher ends at the first
  // look after the channel has closed).
  std::chrono::milliseconds screen_list_poll = remote::default_screen_list_poll;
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
