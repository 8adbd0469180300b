#pragma once
// ICE-server entries as the signalling server hands them out ("ice" of "connected" and of a
// relayed offer), turned into what the WebRTC stack is given.

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tervol::session {

// One TURN/STUN server for the stack. The credential kind is always "password"; the texts are
// opaque to the client and passed on unchanged.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;

  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// One element of the "ice" array: an object whose "urls" is an array and whose "username" and
// "credential" are strings gives an entry (non-string URLs are dropped); anything else nothing.
std::optional<IceServer> parse_ice_server(const core::Json& element);

// The whole "ice" value (null when the key is absent): the usable entries in order; anything that
// is not an array gives none.
std::vector<IceServer> parse_ice_servers(const core::Json& ice);

}  // namespace tervol::session
