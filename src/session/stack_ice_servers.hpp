#pragma once
// Signalled ICE-server entries in the form the WebRTC stack takes: every signalled entry carries
// a password credential.

#include <vector>

#include "rtc/ice_server.hpp"
#include "session/signalled_ice_servers.hpp"

namespace tervol::session {

[[nodiscard]] inline std::vector<rtc::IceServer> stack_ice_servers(
    std::vector<IceServer> signalled) {
  std::vector<rtc::IceServer> out;
  out.reserve(signalled.size());
  for (auto& entry : signalled) {
    out.push_back(rtc::IceServer{std::move(entry.urls), std::move(entry.username),
                                              std::move(entry.credential),
                                              rtc::CredentialKind::password});
  }
  return out;
}

}  // namespace tervol::session
