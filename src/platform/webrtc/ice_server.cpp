#include "platform/webrtc/ice_server.hpp"

#include "core/percent.hpp"

namespace tervol::platform::webrtc {
namespace {

std::string host_part(const IceUrl& url) {
  if (url.host.find(':') != std::string::npos) return "[" + url.host + "]";
  return url.host;
}

}  // namespace

std::string stack_stun_uri(const IceUrl& url) {
  return "stun://" + host_part(url) + ":" + std::to_string(url.port);
}

std::string stack_turn_uri(const IceUrl& url, std::string_view username,
                           std::string_view credential) {
  std::string out = url.scheme + "://" + core::percent_escape(username) + ":" +
                    core::percent_escape(credential) + "@" + host_part(url) + ":" +
                    std::to_string(url.port);
  if (!url.query.empty()) out += "?" + url.query;
  return out;
}

}  // namespace tervol::platform::webrtc
