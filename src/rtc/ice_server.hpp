#pragma once
// ICE servers as a peer connection takes them.

#include <string>
#include <vector>

namespace tervol::rtc {

enum class CredentialKind { none, password };

// One ICE server: its URLs ("stun:host:port", "turn:host:port?transport=udp", ...), and for
// TURN the long-term credential.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  CredentialKind credential_kind = CredentialKind::none;

  bool operator==(const IceServer&) const = default;
};

enum class IcePolicy { all, relay };

}  // namespace tervol::rtc
